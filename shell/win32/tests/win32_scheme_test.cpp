// The scheme registration check against the prefix's registry: nothing is registered in a
// fresh prefix; once the four values are written as an installer writes them (reg.exe, the
// prefix's own "wine64 reg add"), the check sees them; a value naming another program or
// missing is seen as not registered.
#include "shell/win32/win32_scheme.h"

#include "shell/win32/tests/win32_test_support.h"

#include <gtest/gtest.h>

namespace corvane::win32 {
namespace {

using namespace testing;

void reg_add(const std::string& key, const std::string& name, const std::string& data) {
    std::vector<std::string> args{"reg.exe", "add", "HKCU\\" + key};
    if (name.empty()) args.push_back("/ve");
    else args.insert(args.end(), {"/v", name});
    args.insert(args.end(), {"/t", "REG_SZ", "/d", data, "/f"});
    ASSERT_EQ(run(args), 0u) << command_line(args);
}

TEST(Win32Scheme, CheckSeesTheInstallersRegistration) {
    const std::string program = program_path().value();
    const std::string app_id = "com.corvane.desktop";
    ASSERT_TRUE(run({"reg.exe", "delete", "HKCU\\Software\\Classes\\corvane", "/f"}));   // a fresh start

    auto before = check_scheme_registration("corvane", app_id, program);
    EXPECT_FALSE(before.registered());
    EXPECT_EQ(before.mismatched.size(), 4u);

    // As an installer writes them (the layout of the deep-link registration).
    reg_add("Software\\Classes\\corvane", "", "URL:com.corvane.desktop protocol");
    reg_add("Software\\Classes\\corvane", "URL Protocol", "");
    reg_add("Software\\Classes\\corvane\\DefaultIcon", "", program + ",0");
    auto three = check_scheme_registration("corvane", app_id, program);
    EXPECT_EQ(three.mismatched, std::vector<std::string>{"Software\\Classes\\corvane\\shell\\open\\command"});

    reg_add("Software\\Classes\\corvane\\shell\\open\\command", "", "\"" + program + "\" \"%1\"");
    auto all = check_scheme_registration("corvane", app_id, program);
    EXPECT_TRUE(all.registered());
    for (const auto& missing : all.mismatched) ADD_FAILURE() << missing;

    // The path in another case is the same file; another program is not.
    std::string upper = program;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    reg_add("Software\\Classes\\corvane\\DefaultIcon", "", upper + ",0");
    EXPECT_TRUE(check_scheme_registration("corvane", app_id, program).registered());
    reg_add("Software\\Classes\\corvane\\shell\\open\\command", "", "\"C:\\other.exe\" \"%1\"");
    EXPECT_EQ(check_scheme_registration("corvane", app_id, program).mismatched,
              std::vector<std::string>{"Software\\Classes\\corvane\\shell\\open\\command"});
    reg_add("Software\\Classes\\corvane", "", "URL:com.other.app protocol");
    EXPECT_EQ(check_scheme_registration("corvane", app_id, program).mismatched.size(), 2u);

    ASSERT_EQ(run({"reg.exe", "delete", "HKCU\\Software\\Classes\\corvane", "/f"}), 0u);
    EXPECT_EQ(check_scheme_registration("corvane", app_id, program).mismatched.size(), 4u);
}

TEST(Win32Scheme, OtherValueTypesDoNotCount) {
    ASSERT_EQ(run({"reg.exe", "add", "HKCU\\Software\\Classes\\corvane-typed", "/v", "URL Protocol", "/t", "REG_DWORD",
                   "/d", "0", "/f"}),
              0u);
    EXPECT_FALSE(read_user_string("Software\\Classes\\corvane-typed", "URL Protocol"));
    EXPECT_FALSE(read_user_string("Software\\Classes\\corvane-typed", "absent"));
    run({"reg.exe", "delete", "HKCU\\Software\\Classes\\corvane-typed", "/f"});
}

}  // namespace
}  // namespace corvane::win32
