// The stand-in firewall COM server, loaded the way COM loads an in-process
// server (its DllGetClassObject), over a rule file in the test's folder.

#include <initguid.h>
#include <windows.h>
#include <netfw.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// Owns one COM reference and releases it at the end of the scope. out() is for calls that return
// an already referenced pointer, and must be used while p is still null, since a pointer held
// before would be overwritten without its Release.
template <class T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// COM string parameters need a real BSTR, which carries its length in front of the text, so a
// plain wide literal cannot be passed in its place.
struct Bstr {
  explicit Bstr(const wchar_t* s) : b(SysAllocString(s)) {}
  ~Bstr() { SysFreeString(b); }
  BSTR b;
};

class StandInFirewallCom : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the DLL is loaded, so that whenever the server looks up its folder it finds the
    // test's own.
    env_.set("STAND_IN_DIR", dir_.path().string());
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    module_ = LoadLibraryW((std::wstring(STAND_IN_SYSTEM_DIR) + L"\\firewall_stand_in.dll").c_str());
    ASSERT_NE(module_, nullptr) << GetLastError();
    // The step through void* avoids a direct cast between unrelated function pointer types, which
    // some compilers warn about.
    get_ = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    ASSERT_NE(get_, nullptr);
    ASSERT_EQ(create(CLSID_NetFwPolicy2, IID_INetFwPolicy2, reinterpret_cast<void**>(policy_.out())), S_OK);
    ASSERT_EQ(policy_->get_Rules(rules_.out()), S_OK);
  }
  void TearDown() override { CoUninitialize(); }

  // Goes through the class factory by hand, as CoCreateInstance would, so the classes need no
  // registration. The factory is released on return, while the object made keeps its own
  // reference.
  HRESULT create(REFCLSID clsid, REFIID iid, void** out) {
    Held<IClassFactory> factory;
    const HRESULT hr = get_(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.out()));
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, iid, out);
  }
  // A detached rule as the program fills it, then Add.
  void add(const wchar_t* name, NET_FW_RULE_DIRECTION dir, NET_FW_ACTION action) {
    Held<INetFwRule> rule;
    ASSERT_EQ(create(CLSID_NetFwRule, IID_INetFwRule, reinterpret_cast<void**>(rule.out())), S_OK);
    Bstr n(name), app(L"C:\\x\\a.exe"), group(L"G");
    rule->put_Name(n.b);
    rule->put_ApplicationName(app.b);
    rule->put_Direction(dir);
    rule->put_Action(action);
    rule->put_Enabled(VARIANT_TRUE);
    rule->put_Grouping(group.b);
    rule->put_Profiles(NET_FW_PROFILE2_ALL);
    ASSERT_EQ(rules_->Add(rule.p), S_OK);
  }
  // Read as binary so that line ends compare byte for byte. A file that does not exist yet reads
  // as "", the same as an empty one.
  std::string rule_file() const {
    std::ifstream f(dir_ / "rules.tsv", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  pelvorn::testing::TempDir dir_;
  pelvorn::testing::ScopedEnv env_;
  HMODULE module_ = nullptr;
  GetClassObject get_ = nullptr;
  Held<INetFwPolicy2> policy_;
  Held<INetFwRules> rules_;
};

TEST_F(StandInFirewallCom, ItemOfAMissingNameIsFileNotFound) {
  Held<INetFwRule> rule;
  Bstr missing(L"P-none-out");
  EXPECT_EQ(rules_->Item(missing.b, rule.out()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(rule.p, nullptr);
}

TEST_F(StandInFirewallCom, AddWritesTheDetachedRuleOnlyOnAdd) {
  Held<INetFwRule> rule;
  ASSERT_EQ(create(CLSID_NetFwRule, IID_INetFwRule, reinterpret_cast<void**>(rule.out())), S_OK);
  Bstr n(L"P-a-out");
  rule->put_Name(n.b);
  rule->put_Direction(NET_FW_RULE_DIR_OUT);
  rule->put_Action(NET_FW_ACTION_BLOCK);
  EXPECT_EQ(rule_file(), "");
  ASSERT_EQ(rules_->Add(rule.p), S_OK);
  // Only the name, direction and action were put; the rest shows the defaults: not enabled, no
  // program, profiles 0x7FFFFFFF written as 2147483647, empty grouping and description. The final
  // "com" marks which front end added it.
  EXPECT_EQ(rule_file(), "P-a-out\tout\tblock\tno\t\t2147483647\t\t\tcom\n");
}

// The second rule is there to show that a change through the live rule rewrites just its own line
// and leaves the order of the file alone.
TEST_F(StandInFirewallCom, ARuleFromItemChangesInPlace) {
  add(L"P-a-out", NET_FW_RULE_DIR_OUT, NET_FW_ACTION_BLOCK);
  add(L"P-a-in", NET_FW_RULE_DIR_IN, NET_FW_ACTION_BLOCK);
  Held<INetFwRule> live;
  Bstr n(L"P-a-out");
  ASSERT_EQ(rules_->Item(n.b, live.out()), S_OK);
  ASSERT_EQ(live->put_Action(NET_FW_ACTION_ALLOW), S_OK);
  EXPECT_EQ(rule_file(),
            "P-a-out\tout\tallow\tyes\tC:\\\\x\\\\a.exe\t2147483647\tG\t\tcom\n"
            "P-a-in\tin\tblock\tyes\tC:\\\\x\\\\a.exe\t2147483647\tG\t\tcom\n");
  // Removed meanwhile: the live rule says so instead of writing a ghost.
  ASSERT_EQ(rules_->Remove(n.b), S_OK);
  EXPECT_EQ(live->put_Enabled(VARIANT_FALSE), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(rule_file(), "P-a-in\tin\tblock\tyes\tC:\\\\x\\\\a.exe\t2147483647\tG\t\tcom\n");
}

// Names are gathered in a set, so the test does not depend on the order in which the enumerator
// returns them.
TEST_F(StandInFirewallCom, TheEnumeratorListsEveryRuleByName) {
  add(L"P-a-out", NET_FW_RULE_DIR_OUT, NET_FW_ACTION_BLOCK);
  add(L"Other", NET_FW_RULE_DIR_IN, NET_FW_ACTION_ALLOW);
  Held<IUnknown> unknown;
  ASSERT_EQ(rules_->get__NewEnum(unknown.out()), S_OK);
  Held<IEnumVARIANT> items;
  ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(items.out())), S_OK);
  std::set<std::wstring> names;
  for (;;) {
    VARIANT v;
    VariantInit(&v);
    ULONG fetched = 0;
    // Next returns S_FALSE once fewer items are left than were asked for, which is what ends the
    // loop.
    if (items->Next(1, &v, &fetched) != S_OK || fetched != 1) break;
    Held<INetFwRule> rule;
    ASSERT_EQ(v.pdispVal->QueryInterface(IID_INetFwRule, reinterpret_cast<void**>(rule.out())), S_OK);
    BSTR name = nullptr;
    rule->get_Name(&name);
    names.insert(name);
    // get_Name hands over a string the caller must free; the set has made its own copy by now.
    SysFreeString(name);
    VariantClear(&v);
  }
  EXPECT_EQ(names, (std::set<std::wstring>{L"P-a-out", L"Other"}));
}

}  // namespace
