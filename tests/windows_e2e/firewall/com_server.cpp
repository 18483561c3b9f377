// A stand-in in-process COM server for the firewall policy and its rules,
// registered under their class ids: the INetFwPolicy2, INetFwRules and
// INetFwRule methods the program calls, over the stand-in rule file. A
// rule from Item or the enumerator is live, as with the real policy: each
// read and write goes to the file. A rule made with CoCreateInstance is
// detached until Add puts a copy in the file. Every other method is a
// generated stub that writes "unimplemented: ..." to the call log.

#include <initguid.h>
#include <windows.h>
#include <netfw.h>
#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "common/com_object.hpp"
#include "common/state_dir.hpp"
#include "common/text.hpp"
#include "firewall/rule_file.hpp"
#include "netfw_stubs.hpp"

void stand_in_unimplemented(const char* what) { stand_in::record_call(std::string("unimplemented: ") + what); }

namespace stand_in {

namespace {

// Shared by every object of the server. Atomic so that objects made and released on different
// threads keep the count exact.
std::atomic<long> g_objects{0};

// Counts the server's objects so DllCanUnloadNow answers truly.
template <class Base, const IID*... Iids>
class ServerObject : public ComObject<Base, Iids...> {
 public:
  // The matching decrement runs when the base class's Release deletes the object through its
  // virtual destructor, so the count covers an object from construction to its last Release.
  ServerObject() { ++g_objects; }
  ~ServerObject() override { --g_objects; }
};

// Marks the server's own rule objects; Add takes no other.
// {3c0a7e52-0b4a-4f3a-9a51-1f1e8c2b7d10}
constexpr IID IID_StandInRule = {0x3c0a7e52, 0x0b4a, 0x4f3a, {0x9a, 0x51, 0x1f, 0x1e, 0x8c, 0x2b, 0x7d, 0x10}};

// An empty string becomes an allocated BSTR of length zero, not a null one. In the other
// direction, from_bstr reads a null BSTR as empty and takes the length from the BSTR itself, so
// utf8 has no terminator to strip.
BSTR to_bstr(const std::string& s) { return SysAllocString(wide(s).c_str()); }
std::string from_bstr(BSTR b) { return b ? utf8(b, static_cast<int>(SysStringLen(b))) : std::string(); }

// Works in one of two states. A detached rule keeps its values in detached_; a live one keeps only
// live_name_ and looks the rule up in the file on each access. The getters and setters go through
// read and write, which hide that difference from them.
class Rule final : public ServerObject<Stub_INetFwRule, &IID_INetFwRule, &IID_IDispatch> {
 public:
  Rule() = default;
  explicit Rule(std::string live_name) : live_name_(std::move(live_name)), live_(true) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // Lets Rules::Add get from an interface pointer back to the Rule behind it. The pointer stored
    // is a Rule*, not an interface pointer, so only code that knows this class may ask for the id,
    // and it must release the reference it gets.
    if (out && IsEqualIID(riid, IID_StandInRule)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    // A null out lands here too, and the base class answers it with E_POINTER.
    return ServerObject::QueryInterface(riid, out);
  }

  // Each getter hands read a function that picks one field. For the string properties that
  // function allocates a new BSTR, which the caller has to free.
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* v) override { return read(v, [](const FirewallRule& r) { return to_bstr(r.name); }); }
  HRESULT STDMETHODCALLTYPE get_Description(BSTR* v) override {
    return read(v, [](const FirewallRule& r) { return to_bstr(r.description); });
  }
  HRESULT STDMETHODCALLTYPE get_ApplicationName(BSTR* v) override {
    return read(v, [](const FirewallRule& r) { return to_bstr(r.program); });
  }
  HRESULT STDMETHODCALLTYPE get_Grouping(BSTR* v) override {
    return read(v, [](const FirewallRule& r) { return to_bstr(r.grouping); });
  }
  HRESULT STDMETHODCALLTYPE get_Direction(NET_FW_RULE_DIRECTION* v) override {
    return read(v, [](const FirewallRule& r) { return r.inbound ? NET_FW_RULE_DIR_IN : NET_FW_RULE_DIR_OUT; });
  }
  HRESULT STDMETHODCALLTYPE get_Action(NET_FW_ACTION* v) override {
    return read(v, [](const FirewallRule& r) { return r.allow ? NET_FW_ACTION_ALLOW : NET_FW_ACTION_BLOCK; });
  }
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* v) override {
    return read(v, [](const FirewallRule& r) { return r.enabled ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  HRESULT STDMETHODCALLTYPE get_Profiles(LONG* v) override {
    return read(v, [](const FirewallRule& r) { return static_cast<LONG>(r.profiles); });
  }

  HRESULT STDMETHODCALLTYPE put_Name(BSTR v) override {
    // Refused before write runs, so the attempt is not logged and a live rule can't lose the name
    // it is looked up by.
    if (!v || SysStringLen(v) == 0) return E_INVALIDARG;
    return write("Name", [&](FirewallRule& r) { r.name = from_bstr(v); });
  }
  HRESULT STDMETHODCALLTYPE put_Description(BSTR v) override {
    return write("Description", [&](FirewallRule& r) { r.description = from_bstr(v); });
  }
  HRESULT STDMETHODCALLTYPE put_ApplicationName(BSTR v) override {
    return write("ApplicationName", [&](FirewallRule& r) { r.program = from_bstr(v); });
  }
  HRESULT STDMETHODCALLTYPE put_Grouping(BSTR v) override {
    return write("Grouping", [&](FirewallRule& r) { r.grouping = from_bstr(v); });
  }
  HRESULT STDMETHODCALLTYPE put_Direction(NET_FW_RULE_DIRECTION v) override {
    // Without this check any unknown value would be stored as outbound, since the line below only
    // tests for inbound. put_Action has the same check because an unknown action would be stored
    // as block.
    if (v != NET_FW_RULE_DIR_IN && v != NET_FW_RULE_DIR_OUT) return E_INVALIDARG;
    return write("Direction", [&](FirewallRule& r) { r.inbound = v == NET_FW_RULE_DIR_IN; });
  }
  HRESULT STDMETHODCALLTYPE put_Action(NET_FW_ACTION v) override {
    if (v != NET_FW_ACTION_ALLOW && v != NET_FW_ACTION_BLOCK) return E_INVALIDARG;
    return write("Action", [&](FirewallRule& r) { r.allow = v == NET_FW_ACTION_ALLOW; });
  }
  HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL v) override {
    // Any nonzero value counts as enabled, so a caller passing 1 instead of VARIANT_TRUE, which is
    // -1, still enables the rule.
    return write("Enabled", [&](FirewallRule& r) { r.enabled = v != VARIANT_FALSE; });
  }
  HRESULT STDMETHODCALLTYPE put_Profiles(LONG v) override {
    return write("Profiles", [&](FirewallRule& r) { r.profiles = v; });
  }

  const FirewallRule& detached() const { return detached_; }

 private:
  template <class T, class F>
  HRESULT read(T* out, F field) {
    if (!out) return E_POINTER;
    if (!live_) {
      *out = field(detached_);
      return S_OK;
    }
    for (const auto& r : read_rules()) {
      // With several rules of one name the first in the file is used, the same choice that write
      // and Rules::Remove make.
      if (r.name == live_name_) {
        *out = field(r);
        return S_OK;
      }
    }
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // removed meanwhile
  }

  template <class F>
  HRESULT write(const char* property, F change) {
    // Logged before the change and with the old name: renaming live rule A to B gives
    // "INetFwRule::put_Name (live A)". Attempts on a rule that is no longer in the file are logged
    // as well.
    record_call(std::string("INetFwRule::put_") + property + (live_ ? " (live " + live_name_ + ")" : " (detached)"));
    if (!live_) {
      change(detached_);
      return S_OK;
    }
    // Set inside the callback to carry the outcome out, so that a live rule whose name is gone
    // from the file gives an error instead of a silent success.
    bool found = false;
    change_rules([&](std::vector<FirewallRule>& rules) {
      const auto it = std::find_if(rules.begin(), rules.end(), [&](const FirewallRule& r) { return r.name == live_name_; });
      if (it == rules.end()) return false;
      change(*it);
      live_name_ = it->name;  // a renamed live rule stays itself
      found = true;
      return true;
    });
    return found ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }

  FirewallRule detached_;
  std::string live_name_;
  bool live_ = false;
};

// Walks a list of names taken when the enumerator was made. Rules added to the file later don't
// appear, and a name whose rule has since been removed still yields a Rule, whose getters then
// fail with ERROR_FILE_NOT_FOUND.
class RuleEnumerator final : public ServerObject<IEnumVARIANT, &IID_IEnumVARIANT> {
 public:
  RuleEnumerator(std::vector<std::string> names, size_t at) : names_(std::move(names)), at_(at) {}
  HRESULT STDMETHODCALLTYPE Next(ULONG wanted, VARIANT* out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG got = 0;
    // May deliver fewer than asked: with three names, at_ = 2 and wanted = 2, one rule is
    // returned, got is 1 and the result is S_FALSE. Only the first got elements of out are
    // written.
    for (; got < wanted && at_ < names_.size(); ++got, ++at_) {
      VariantInit(&out[got]);
      out[got].vt = VT_DISPATCH;
      // The new Rule starts with one reference, and that reference passes to the caller inside the
      // VARIANT.
      out[got].pdispVal = new Rule(names_[at_]);
    }
    if (fetched) *fetched = got;
    return got == wanted ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG n) override {
    // Stops at the end of the list: from position 1 of 3, Skip(5) leaves at_ at 3, and a following
    // Next(1) fetches nothing.
    at_ = std::min(names_.size(), at_ + n);
    return at_ < names_.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
    // The clone gets its own copy of the names and the position, so the two move independently
    // afterwards.
    if (!out) return E_POINTER;
    *out = new RuleEnumerator(names_, at_);
    return S_OK;
  }

 private:
  std::vector<std::string> names_;
  size_t at_;
};

// Holds no rules itself. Each method reads or changes the rule file, so separate Rules objects see
// the same rules.
class Rules final : public ServerObject<Stub_INetFwRules, &IID_INetFwRules, &IID_IDispatch> {
 public:
  HRESULT STDMETHODCALLTYPE get_Count(LONG* v) override {
    if (!v) return E_POINTER;
    *v = static_cast<LONG>(read_rules().size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Add(INetFwRule* rule) override {
    Rule* mine = nullptr;
    // A rule object from elsewhere doesn't know the private id and is refused. On success mine
    // holds an extra reference, which is given back below.
    if (!rule || FAILED(rule->QueryInterface(IID_StandInRule, reinterpret_cast<void**>(&mine)))) return E_INVALIDARG;
    // Copied before the Release, so nothing below depends on the caller's object. That object
    // stays detached: later puts on it don't reach the file.
    FirewallRule added = mine->detached();
    mine->Release();
    record_call("INetFwRules::Add " + added.name);
    if (added.name.empty()) return E_INVALIDARG;
    added.added_by = "com";
    change_rules([&](std::vector<FirewallRule>& rules) {
      // No search for an existing rule of the same name: adding one name twice leaves two entries.
      rules.push_back(added);
      return true;
    });
    return S_OK;
  }
  // The first rule of the name; none is no failure.
  HRESULT STDMETHODCALLTYPE Remove(BSTR name) override {
    const std::string n = from_bstr(name);
    record_call("INetFwRules::Remove " + n);
    change_rules([&](std::vector<FirewallRule>& rules) {
      const auto it = std::find_if(rules.begin(), rules.end(), [&](const FirewallRule& r) { return r.name == n; });
      if (it == rules.end()) return false;
      rules.erase(it);
      return true;
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Item(BSTR name, INetFwRule** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const std::string n = from_bstr(name);
    record_call("INetFwRules::Item " + n);
    for (const auto& r : read_rules()) {
      // The name must match exactly, including case. The Rule handed out remembers only this name,
      // not the values just read.
      if (r.name == n) {
        *out = new Rule(n);
        return S_OK;
      }
    }
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override {
    if (!out) return E_POINTER;
    record_call("INetFwRules::get__NewEnum");
    std::vector<std::string> names;
    for (const auto& r : read_rules()) names.push_back(r.name);
    *out = static_cast<IEnumVARIANT*>(new RuleEnumerator(std::move(names), 0));
    return S_OK;
  }
};

class Policy final : public ServerObject<Stub_INetFwPolicy2, &IID_INetFwPolicy2, &IID_IDispatch> {
 public:
  HRESULT STDMETHODCALLTYPE get_Rules(INetFwRules** out) override {
    if (!out) return E_POINTER;
    record_call("INetFwPolicy2::get_Rules");
    *out = new Rules;
    return S_OK;
  }
};

// One class serves both class ids; policy_ decides which object CreateInstance makes.
class Factory final : public ServerObject<IClassFactory, &IID_IClassFactory> {
 public:
  explicit Factory(bool policy) : policy_(policy) {}
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    record_call(policy_ ? "CreateInstance NetFwPolicy2" : "CreateInstance NetFwRule");
    // The object is born with one reference and QueryInterface adds the caller's. The Release
    // below drops the first, so on success the caller holds the only one, and for an unsupported
    // riid the object is deleted there.
    IUnknown* made = policy_ ? static_cast<IUnknown*>(static_cast<INetFwPolicy2*>(new Policy))
                             : static_cast<IUnknown*>(static_cast<INetFwRule*>(new Rule));
    const HRESULT hr = made->QueryInterface(riid, out);
    made->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  bool policy_;
};

}  // namespace

}  // namespace stand_in

// Logs the request before checking it, so unknown class ids show up in the call log as "other".
// The factory's references are handled as in Factory::CreateInstance: a failed QueryInterface
// leaves nothing behind.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  const bool policy = IsEqualCLSID(clsid, CLSID_NetFwPolicy2);
  const bool rule = IsEqualCLSID(clsid, CLSID_NetFwRule);
  stand_in::record_call(std::string("DllGetClassObject ") + (policy ? "NetFwPolicy2" : rule ? "NetFwRule" : "other"));
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!policy && !rule) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new stand_in::Factory(policy);
  const HRESULT hr = factory->QueryInterface(riid, out);
  factory->Release();
  return hr;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return stand_in::g_objects == 0 ? S_OK : S_FALSE;
}
