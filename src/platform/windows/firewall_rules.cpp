// The Windows Firewall rule collection through its COM API, and netsh.
// Every operation sets COM up for the calling thread, uses the policy
// object and releases it again.

#include <initguid.h>  // defines the firewall CLSIDs and IIDs in this unit

#include "platform/firewall_rules.hpp"

#include <windows.h>
#include <netfw.h>
#include <oleauto.h>

#include "core/text.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/written_rule_names.hpp"

namespace pelvorn::platform {

namespace {

std::wstring widen(std::string_view s) {
  const std::u16string w = text::utf8_to_utf16(s);
  return std::wstring(w.begin(), w.end());
}

std::string narrow(const wchar_t* s, std::size_t n) {
  return text::utf16_to_utf8(std::u16string(reinterpret_cast<const char16_t*>(s), n));
}

std::string com_error(const char* call, HRESULT hr) { return std::string(call) + ": " + windows::hresult_text(hr); }

template <class T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

struct Bstr {
  BSTR s;
  explicit Bstr(std::string_view text) : s(SysAllocString(widen(text).c_str())) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(s); }
};

// COM for the calling thread: the multithreaded apartment, or the apartment
// the thread is already in. On a thread that is already a single-threaded
// apartment (the main program's window thread, when it syncs in-process)
// CoInitializeEx answers RPC_E_CHANGED_MODE; the operation then runs in
// that apartment: the policy and rule objects are in-process objects, so
// COM creates them in the calling apartment and every call goes straight
// to them on this thread, with nothing marshalled and no message loop
// needed while it runs. That apartment is not ours, so it is neither
// initialised nor uninitialised here. Refusing it instead would send every
// rule through netsh and leave the old "Pelvorn-" rules in place, since
// nothing could be listed for removal.
// Uninitialises only what it initialised.
class ComScope {
 public:
  ComScope() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr)) {
      owned_ = true;
    } else if (hr != RPC_E_CHANGED_MODE) {
      error_ = com_error("CoInitializeEx", hr);
    }
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (owned_) CoUninitialize();
  }
  const std::string& error() const { return error_; }

 private:
  bool owned_ = false;
  std::string error_;
};

template <class F>
auto with_rules(F&& f) -> decltype(f(std::declval<INetFwRules*>())) {
  using R = decltype(f(std::declval<INetFwRules*>()));
  ComScope com;
  if (!com.error().empty()) return R(std::unexpect, com.error());
  ComPtr<INetFwPolicy2> policy;
  HRESULT hr = CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
                                reinterpret_cast<void**>(policy.out()));
  if (FAILED(hr)) return R(std::unexpect, com_error("CoCreateInstance(NetFwPolicy2)", hr));
  ComPtr<INetFwRules> rules;
  hr = policy->get_Rules(rules.out());
  if (FAILED(hr)) return R(std::unexpect, com_error("INetFwPolicy2::get_Rules", hr));
  return f(rules.p);
}

HRESULT set_properties(INetFwRule* r, const ProgramRule& rule) {
  const Bstr name(rule.name), description(rule.description), application(rule.application), grouping(rule.grouping);
  HRESULT hr = r->put_Name(name.s);
  if (SUCCEEDED(hr)) hr = r->put_Description(description.s);
  if (SUCCEEDED(hr)) hr = r->put_ApplicationName(application.s);
  if (SUCCEEDED(hr)) {
    hr = r->put_Direction(rule.direction == RuleDirection::In ? NET_FW_RULE_DIR_IN : NET_FW_RULE_DIR_OUT);
  }
  if (SUCCEEDED(hr)) hr = r->put_Action(rule.action == RuleVerdict::Allow ? NET_FW_ACTION_ALLOW : NET_FW_ACTION_BLOCK);
  if (SUCCEEDED(hr)) hr = r->put_Enabled(rule.enabled ? VARIANT_TRUE : VARIANT_FALSE);
  if (SUCCEEDED(hr)) hr = r->put_Grouping(grouping.s);
  if (SUCCEEDED(hr)) hr = r->put_Profiles(static_cast<long>(rule.profiles));
  return hr;
}

class ComRuleApi final : public FirewallRuleApi {
 public:
  std::expected<std::vector<std::string>, std::string> list_rule_names() override {
    return with_rules([](INetFwRules* rules) -> std::expected<std::vector<std::string>, std::string> {
      ComPtr<IUnknown> unknown;
      HRESULT hr = rules->get__NewEnum(unknown.out());
      if (FAILED(hr)) return std::unexpected(com_error("INetFwRules::get__NewEnum", hr));
      ComPtr<IEnumVARIANT> items;
      hr = unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(items.out()));
      if (FAILED(hr)) return std::unexpected(com_error("IEnumVARIANT", hr));
      std::vector<std::string> names;
      for (;;) {
        VARIANT v;
        VariantInit(&v);
        ULONG fetched = 0;
        hr = items->Next(1, &v, &fetched);
        if (hr != S_OK || fetched == 0) break;
        if (v.vt == VT_DISPATCH && v.pdispVal) {
          ComPtr<INetFwRule> rule;
          if (SUCCEEDED(v.pdispVal->QueryInterface(IID_INetFwRule, reinterpret_cast<void**>(rule.out())))) {
            BSTR name = nullptr;
            if (SUCCEEDED(rule->get_Name(&name)) && name) {
              names.push_back(narrow(name, SysStringLen(name)));
              SysFreeString(name);
            }
          }
        }
        VariantClear(&v);
      }
      if (FAILED(hr)) return std::unexpected(com_error("IEnumVARIANT::Next", hr));
      return names;
    });
  }

  std::expected<void, std::string> remove_rule(std::string_view name) override {
    return with_rules([&](INetFwRules* rules) -> std::expected<void, std::string> {
      const Bstr n(name);
      const HRESULT hr = rules->Remove(n.s);
      if (FAILED(hr)) return std::unexpected(com_error("INetFwRules::Remove", hr));
      return {};
    });
  }

  std::expected<bool, std::string> find_rule(std::string_view name) override {
    return with_rules([&](INetFwRules* rules) -> std::expected<bool, std::string> {
      const Bstr n(name);
      ComPtr<INetFwRule> rule;
      const HRESULT hr = rules->Item(n.s, rule.out());
      if (SUCCEEDED(hr) && rule.p) return true;
      if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return false;
      return std::unexpected(com_error("INetFwRules::Item", hr));
    });
  }

  std::expected<void, std::string> add_or_update_program_rule(const ProgramRule& rule) override {
    return with_rules([&](INetFwRules* rules) -> std::expected<void, std::string> {
      const Bstr n(rule.name);
      ComPtr<INetFwRule> existing;
      if (SUCCEEDED(rules->Item(n.s, existing.out())) && existing.p) {
        const HRESULT hr = set_properties(existing.p, rule);
        if (FAILED(hr)) return std::unexpected(com_error("INetFwRule (update)", hr));
        return {};
      }
      ComPtr<INetFwRule> fresh;
      HRESULT hr = CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
                                    reinterpret_cast<void**>(fresh.out()));
      if (FAILED(hr)) return std::unexpected(com_error("CoCreateInstance(NetFwRule)", hr));
      hr = set_properties(fresh.p, rule);
      if (FAILED(hr)) return std::unexpected(com_error("INetFwRule", hr));
      hr = rules->Add(fresh.p);
      if (FAILED(hr)) return std::unexpected(com_error("INetFwRules::Add", hr));
      return {};
    });
  }
};

class Netsh final : public FirewallShell {
 public:
  std::expected<CapturedOutput, std::string> run(const std::vector<std::string>& args) override {
    return system_command_runner().run(system_tool_path("netsh"), args);
  }
};

}  // namespace

SystemFirewall system_firewall() {
  return {std::make_unique<ComRuleApi>(), std::make_unique<Netsh>(), {},
          windows::registry_written_names(HKEY_LOCAL_MACHINE, windows::kWrittenNamesKeyPath,
                                          windows::kWrittenNamesValue)};
}

}  // namespace pelvorn::platform
