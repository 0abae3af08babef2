// Test helpers of the updater's tests: a temporary folder, running a tool without a shell,
// update keys and signatures made at test time by the minisign tool, certificates made by
// openssl, and the local HTTPS update server (tests/exchange/update_routes.py) on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include "base/error.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int exit_code = -1;  // -1 when the program could not be started or was killed
    std::string output;  // standard output and standard error together
};

// Runs `argv` (looked up on PATH) with no shell in between and waits for it.
CommandResult run_command(const std::vector<std::string>& argv);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// A real Debian package made by dpkg-deb in `dir` with these control fields and one file,
// usr/share/doc/PACKAGE/README; its path, or dpkg-deb's output as the error.
Expected<std::filesystem::path> make_deb(const std::filesystem::path& dir, const std::string& package,
                                         const std::string& version, const std::string& architecture);

// A password-less minisign key pair made by the minisign tool in `dir`.
class TestSigner {
public:
    static Expected<TestSigner> create(const std::filesystem::path& dir, std::string name = "key");
    // The configured form: the Base64 of the public-key file.
    std::string public_key_base64() const;
    // Signs `file` (prehashed unless `legacy`) with `trusted_comment`; writes file.minisig and
    // returns the manifest form: the Base64 of that signature file.
    Expected<std::string> sign(const std::filesystem::path& file, const std::string& trusted_comment,
                               bool legacy = false) const;
    const std::filesystem::path& public_key_file() const { return public_key_; }

private:
    std::filesystem::path public_key_, secret_key_;
};

// A self-signed certificate for 127.0.0.1 and localhost, made by openssl.
struct TestCertificate {
    std::filesystem::path certificate, key;
    static Expected<TestCertificate> create(const std::filesystem::path& dir);
};

// The update routes served over HTTPS on 127.0.0.1 by a Python process of our own, ended
// (by its pid) when this object goes.
class UpdateServer {
public:
    // `packages` is the folder whose files (and their .minisig signatures) the routes serve.
    static Expected<UpdateServer> start(const TestCertificate& cert,
                                        const std::filesystem::path& packages);
    UpdateServer(UpdateServer&& other) noexcept;
    UpdateServer& operator=(UpdateServer&&) = delete;
    ~UpdateServer();

    // "https://127.0.0.1:PORT"
    std::string origin() const;
    // origin() + "/downloads/desktop/" + path
    std::string url(const std::string& path) const;

private:
    UpdateServer() = default;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace corvane::testing

#include <memory>
#include <nlohmann/json.hpp>

namespace corvane::testing {

// A local update server with its own certificate and signer, serving packages signed at
// start: good.exe ("MZ", trusted comment with version:0.2.0), newer.exe (version:0.3.0),
// plain.exe, package.msi, app.zip (README.txt and bin/setup.exe), doc.pdf (not a package kind),
// all with version:0.2.0 unless named otherwise.
class UpdateStandIn {
public:
    static Expected<std::unique_ptr<UpdateStandIn>> start();

    const UpdateServer& server() const { return *server_; }
    const TestSigner& signer() const { return signer_; }
    const TestCertificate& certificate() const { return cert_; }
    std::filesystem::path package(const std::string& name) const { return dir_.path() / "packages" / name; }
    // The manifest form of a package's signature.
    std::string signature(const std::string& name) const;

    // The server's own records (see update_routes.py): "__streams" and "__requests".
    nlohmann::json records(const std::string& which) const;
    // Waits (bounded) until the server has noted a streamed body for `path`; its record.
    std::optional<nlohmann::json> stream_record(const std::string& path) const;

private:
    UpdateStandIn() = default;
    TempDir dir_;
    TestCertificate cert_;
    TestSigner signer_;
    std::optional<UpdateServer> server_;
};

// A test suite that shares one update server, started once for the whole suite.
class UpdateStandInSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto s = UpdateStandIn::start();
        ASSERT_TRUE(s.has_value()) << s.error().message;
        stand_in_ = std::move(*s);
    }
    static void TearDownTestSuite() { stand_in_.reset(); }

    static inline std::unique_ptr<UpdateStandIn> stand_in_;
};

}  // namespace corvane::testing

#include "shell/installer_launcher.h"
#include "update/installer.h"

#include <mutex>
#include <optional>

namespace corvane::testing {

// A journal of the installation's outside effects in order ("release", "launch FILE | PARAMS",
// "end CODE"), safe from any thread.
class InstallJournal {
public:
    void add(std::string event);
    std::vector<std::string> events() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// The launcher tests use: records every launch in the journal, and fails with `failure` when set.
class RecordingLauncher : public shell::InstallerLauncher {
public:
    explicit RecordingLauncher(InstallJournal& journal, std::optional<std::string> failure = std::nullopt)
        : journal_(journal), failure_(std::move(failure)) {}
    Expected<void> available() const override { return {}; }
    Expected<void> launch(const std::string& file, const std::string& parameters) override;

    // The package service: the probe records "probe" and fails with `probe_failure` when set;
    // an install records "install PATH" ("install PATH (missing)" when there is no file at
    // PATH), then fails with `install_failure` when set, succeeds, or, with `hold_install`,
    // keeps the callback unanswered in `held` (a service that never finishes).
    void probe_package_service(PackageDone done) override;
    void install_package(const std::string& path, PackageDone done) override;
    std::optional<std::string> probe_failure;
    std::optional<std::string> install_failure;
    bool hold_install = false;
    PackageDone held;

private:
    InstallJournal& journal_;
    std::optional<std::string> failure_;
};

}  // namespace corvane::testing
