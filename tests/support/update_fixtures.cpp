// The updater's test helpers: tools run by posix_spawn (no shell), minisign keys and
// signatures, an openssl certificate, and the local HTTPS update server.
#include "tests/support/update_fixtures.h"

#include "base/base64.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace corvane::testing {
namespace fs = std::filesystem;

// mkdtemp replaces the six X characters in place, so the pattern has to be a writable string, and
// path_ is taken from it only afterwards. A folder that can't be made ends the process, so a
// constructed object always holds a real folder.
TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "corvane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // error is dropped.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {

// The returned pointers borrow the strings' own buffers, so `argv` must outlive the result and
// stay unchanged. The closing null pointer is what tells exec where the list ends.
std::vector<char*> argv_of(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Starts `argv` with its stdout (and stderr when `merge`) on a new pipe; returns the pid and
// the pipe's reading end.
std::pair<pid_t, int> spawn_with_pipe(const std::vector<std::string>& argv, bool merge) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends from leaking into child processes. Without it, a long-lived
    // child such as the update server could hold another command's writing end open, and that
    // command's reader would never see the end of the output.
    if (pipe2(fds, O_CLOEXEC) != 0) return {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on descriptors 1 and 2 don't inherit close-on-exec, so they survive into the
    // new program while the original ends close.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (merge) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    auto args = argv_of(argv);
    // Looks the program up in PATH, and returns the error number directly rather than through
    // errno.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the writing end, or reads from the pipe would keep waiting
    // after the child has exited.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return {-1, -1};
    }
    return {pid, fds[0]};
}

}  // namespace

// Output is drained before waitpid: a child that fills the pipe blocks until someone reads, so
// waiting first could deadlock. A command that can't be spawned returns the default result, and
// one ended by a signal gives -1.
CommandResult run_command(const std::vector<std::string>& argv) {
    CommandResult result;
    auto [pid, fd] = spawn_with_pipe(argv, true);
    if (pid < 0) return result;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) result.output.append(buf, static_cast<std::size_t>(n));
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A file that can't be opened gives an empty string, the same as an empty file, so callers can't
// tell the two apart.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// For package "demo", version "1.0" and architecture "amd64", the tree is demo_1.0_amd64.tree and
// the result demo_1.0_amd64.deb, both left in `dir`.
Expected<fs::path> make_deb(const fs::path& dir, const std::string& package, const std::string& version,
                            const std::string& architecture) {
    fs::path tree = dir / (package + "_" + version + "_" + architecture + ".tree");
    fs::create_directories(tree / "DEBIAN");
    fs::create_directories(tree / "usr/share/doc" / package);
    write_file(tree / "DEBIAN/control", "Package: " + package + "\nVersion: " + version + "\nArchitecture: " +
                                            architecture + "\nMaintainer: Tests <tests@corvane.example>\n" +
                                            "Description: a test package\n");
    write_file(tree / "usr/share/doc" / package / "README", "test\n");
    fs::path deb = dir / (package + "_" + version + "_" + architecture + ".deb");
    // --root-owner-group records the packed files as owned by root without the test having to run
    // as root.
    auto r = run_command({"dpkg-deb", "--root-owner-group", "--build", tree.string(), deb.string()});
    if (r.exit_code != 0) return fail("dpkg-deb failed: " + r.output);
    return deb;
}

Expected<TestSigner> TestSigner::create(const fs::path& dir, std::string name) {
    TestSigner signer;
    signer.public_key_ = dir / (name + ".pub");
    signer.secret_key_ = dir / (name + ".key");
    // -W makes a key without a password and -f overwrites an existing pair. Both avoid prompts,
    // which could not be answered because standard input is /dev/null.
    auto r = run_command({"minisign", "-G", "-W", "-f", "-p", signer.public_key_.string(), "-s",
                          signer.secret_key_.string()});
    if (r.exit_code != 0) return fail("minisign -G failed: " + r.output);
    return signer;
}

// Encodes the whole public key file, comment line included, not just the key line.
std::string TestSigner::public_key_base64() const { return base64::encode(read_file(public_key_)); }

Expected<std::string> TestSigner::sign(const fs::path& file, const std::string& trusted_comment,
                                       bool legacy) const {
    std::vector<std::string> argv = {"minisign", "-S", "-s", secret_key_.string(), "-m", file.string(),
                                     "-t", trusted_comment};
    // Index 2 puts the flag right after -S, giving "minisign -S -l -s ...", so no option is
    // separated from its value.
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    auto r = run_command(argv);
    if (r.exit_code != 0) return fail("minisign -S failed: " + r.output);
    // minisign writes the signature next to the signed file, so the folder must be writable and
    // the .minisig file stays there for later reads.
    return base64::encode(read_file(file.string() + ".minisig"));
}

Expected<TestCertificate> TestCertificate::create(const fs::path& dir) {
    TestCertificate cert{dir / "server.crt", dir / "server.key"};
    // The address is in subjectAltName because TLS clients match an IP host there, and origin()
    // uses 127.0.0.1. -nodes leaves the key unencrypted, so the server can load it without a
    // passphrase.
    auto r = run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                          "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                          "-keyout", cert.key.string(), "-out", cert.certificate.string()});
    if (r.exit_code != 0) return fail("openssl req failed: " + r.output);
    return cert;
}

Expected<UpdateServer> UpdateServer::start(const TestCertificate& cert, const fs::path& packages) {
    // Only the port line is read; the server writes nothing else to its standard output.
    auto [pid, fd] = spawn_with_pipe({"python3", CORVANE_UPDATE_ROUTES, "--cert", cert.certificate.string(),
                                      "--key", cert.key.string(), "--packages", packages.string()},
                                     false);
    if (pid < 0) return fail("could not start python3");
    UpdateServer server;
    // From here the object owns the process, so the early return for a bad first line also stops
    // and reaps it through the destructor.
    server.pid_ = pid;
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    close(fd);
    if (!line.starts_with("port ")) return fail("update server did not start: " + line);
    // Skips the five characters of "port ": the line "port 40123" gives 40123.
    server.port_ = std::atoi(line.c_str() + 5);
    return server;
}

UpdateServer::UpdateServer(UpdateServer&& other) noexcept : pid_(other.pid_), port_(other.port_) {
    // Clearing the source's pid leaves one owner; otherwise the moved-from object's destructor
    // would stop the running server.
    other.pid_ = -1;
}

UpdateServer::~UpdateServer() {
    // The check matters beyond skipping empty objects: kill with -1 would signal every process the
    // user may signal. The wait then blocks until the server has exited, leaving no zombie.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::string UpdateServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string UpdateServer::url(const std::string& path) const {
    return origin() + "/downloads/desktop/" + path;
}

}  // namespace corvane::testing

#include "update/http_client.h"

#include <chrono>
#include <thread>

namespace corvane::testing {

Expected<std::unique_ptr<UpdateStandIn>> UpdateStandIn::start() {
    std::unique_ptr<UpdateStandIn> s(new UpdateStandIn());
    // Only this subfolder is handed to the server; the certificate's key and the signing key stay
    // in the folder above it.
    fs::path packages = s->dir_.path() / "packages";
    fs::create_directory(packages);
    auto cert = TestCertificate::create(s->dir_.path());
    if (!cert) return std::unexpected(cert.error());
    s->cert_ = *cert;
    auto signer = TestSigner::create(s->dir_.path());
    if (!signer) return std::unexpected(signer.error());
    s->signer_ = *signer;

    auto zip = read_file(CORVANE_TESTDATA_DIR "/zip/normal.zip");
    const std::pair<const char*, std::string> files[] = {
        {"good.exe", "MZ\x90 good setup program"},
        {"newer.exe", "MZ\x90 newer setup program"},
        {"plain.exe", "MZ\x90 plain setup program"},
        {"package.msi", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 installer package", 27)},
        {"app.zip", zip},
        {"doc.pdf", "%PDF-1.7 not a package"},
    };
    for (const auto& [name, content] : files) {
        write_file(packages / name, content);
        // Wrapping the name in std::string compares text rather than pointers. Only newer.exe is
        // signed as 0.3.0; its trusted comment ends in "file:newer.exe", a tab and
        // "version:0.3.0".
        std::string version = std::string(name) == "newer.exe" ? "0.3.0" : "0.2.0";
        auto sig = s->signer_.sign(packages / name, "timestamp:1700000000\tfile:" + std::string(name) +
                                                        "\tversion:" + version);
        if (!sig) return std::unexpected(sig.error());
    }
    // Hostile archives, made by Python's zipfile (which writes a name twice when asked to):
    // 64 MiB of zeros in one entry, 10,001 entries, and two entries named setup.exe.
    const char* hostile = R"(
import sys, warnings, zipfile
warnings.simplefilter("ignore")
d = sys.argv[1]
with zipfile.ZipFile(d + "/bomb.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("setup.exe", b"MZ" + bytes(64 << 20))
with zipfile.ZipFile(d + "/many.zip", "w") as z:
    for i in range(10001):
        z.writestr("f%05d.txt" % i, b"x")
    z.writestr("setup.exe", b"MZ")
with zipfile.ZipFile(d + "/twins.zip", "w") as z:
    z.writestr("setup.exe", b"MZ first")
    z.writestr("setup.exe", b"MZ second")
)";
    if (auto made = run_command({"python3", "-c", hostile, packages.string()}); made.exit_code != 0)
        return fail("the hostile archives could not be made: " + made.output);
    for (const char* name : {"bomb.zip", "many.zip", "twins.zip"}) {
        // These archives get valid signatures too, so a signature check alone doesn't turn them
        // away.
        auto sig = s->signer_.sign(packages / name, "timestamp:1700000000\tfile:" + std::string(name) +
                                                        "\tversion:0.2.0");
        if (!sig) return std::unexpected(sig.error());
    }
    auto server = UpdateServer::start(s->cert_, packages);
    if (!server) return std::unexpected(server.error());
    s->server_.emplace(std::move(*server));
    return s;
}

// Returns the signature made during start(); a package changed afterwards is not signed again.
std::string UpdateStandIn::signature(const std::string& name) const {
    return base64::encode(read_file(package(name).string() + ".minisig"));
}

// A failed request or unread body gives an empty array, which looks the same as no records. Text
// that isn't JSON gives a discarded value instead of an exception.
nlohmann::json UpdateStandIn::records(const std::string& which) const {
    update::HttpClient client({cert_.certificate.string()});
    auto r = client.get(server_->url(which), {}, {});
    if (!r || !r->body_read) return nlohmann::json::array();
    return nlohmann::json::parse(r->body, nullptr, false);
}

std::optional<nlohmann::json> UpdateStandIn::stream_record(const std::string& path) const {
    // The server notes a stream once its write fails or ends; allow it a few seconds.
    for (int i = 0; i < 200; ++i) {
        for (const auto& r : records("__streams"))
            if (r["path"] == path) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return std::nullopt;
}

}  // namespace corvane::testing

namespace corvane::testing {

void InstallJournal::add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

// Returns a copy taken under the lock, so the caller can go through it while other threads keep
// adding.
std::vector<std::string> InstallJournal::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void InstallJournal::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

Expected<void> RecordingLauncher::launch(const std::string& file, const std::string& parameters) {
    // Recorded before the failure check, so a refused launch appears in the journal too.
    journal_.add("launch " + file + " | " + parameters);
    if (failure_) return fail(*failure_);
    return {};
}

void RecordingLauncher::probe_package_service(PackageDone done) {
    journal_.add("probe");
    // The callback runs on the calling thread, before this method returns.
    done(probe_failure ? Expected<void>(fail(*probe_failure)) : Expected<void>());
}

void RecordingLauncher::install_package(const std::string& path, PackageDone done) {
    // The file is checked at the moment of the call, so the journal shows whether the package was
    // still in place when its install was requested.
    journal_.add("install " + path + (fs::is_regular_file(path) ? "" : " (missing)"));
    // Holding takes precedence over install_failure: the callback is stored unanswered for the
    // test to call. A second held install replaces the first callback.
    if (hold_install) {
        held = std::move(done);
        return;
    }
    done(install_failure ? Expected<void>(fail(*install_failure)) : Expected<void>());
}

}  // namespace corvane::testing
