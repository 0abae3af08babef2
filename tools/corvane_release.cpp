// corvane-release: the tool of the people who publish updates. It runs the program's own
// signature check on a package, and the program's own update check on a manifest, so a
// release can be proven before it is put on the update server.
//
//   corvane-release verify PACKAGE SIGNATURE [--pubkey KEY] [--version V] [--current V]
//   corvane-release check MANIFEST [--current V] [--target OS-ARCH[-KIND]] [--cacert FILE]
//
// SIGNATURE is the manifest's Base64 text or a .minisig file; KEY is the configured Base64 text
// or a .pub file (default: the key built into this program). MANIFEST is a file or an https
// address. With --version, a Debian package is also put through the program's control check
// (corvane-desktop, amd64, the offered version's Debian form, newer than --current, 0.0.0 by
// default). verify exits 0 only when the package passes; check
// exits 0 when an update is offered, 2 when none is, 1 on any error. check's default target is
// this build's: linux-x86_64-deb.
#include "base/semver.h"
#include "corvane/build_settings.h"
#include "update/debian.h"
#include "update/minisign.h"
#include "update/updater.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace corvane;
using namespace corvane::update;

constexpr char usage[] =
    "usage: corvane-release verify PACKAGE SIGNATURE [--pubkey KEY] [--version V] [--current V]\n"
    "       corvane-release check MANIFEST [--current V] [--target OS-ARCH[-KIND]] [--cacert FILE]\n";

int failure(const std::string& message) {
    std::cerr << "corvane-release: " << message << "\n";
    return 1;
}

// A read-only view of a whole file, mapped rather than copied: a package may be large.
class MappedFile {
public:
    static Expected<MappedFile> open(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(path + ": " + std::strerror(errno));
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return fail(path + ": not a regular file");
        }
        MappedFile file;
        file.size_ = static_cast<std::size_t>(st.st_size);
        if (file.size_ > 0) {
            // Populated at once: one pass over the page cache instead of a fault per page.
            void* data = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (data == MAP_FAILED) {
                ::close(fd);
                return fail(path + ": " + std::strerror(errno));
            }
            file.data_ = data;
        }
        ::close(fd);
        return file;
    }
    MappedFile(MappedFile&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr; }
    ~MappedFile() {
        if (data_) ::munmap(data_, size_);
    }
    std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

private:
    MappedFile() = default;
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

std::optional<std::string> read_text_file(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string trim_line_ends(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// A file whose text is the minisign file itself, a file holding its Base64, or the Base64 text.
template <class Parsed>
Expected<Parsed> read_minisign_argument(const std::string& argument,
                                        Expected<Parsed> (*parse_file)(std::string_view),
                                        Expected<Parsed> (*parse_base64)(std::string_view)) {
    if (auto text = read_text_file(argument)) {
        if (text->starts_with("untrusted comment:")) return parse_file(*text);
        return parse_base64(trim_line_ends(*text));
    }
    return parse_base64(argument);
}

int verify_command(const std::vector<std::string>& args) {
    if (args.size() < 2) return failure(std::string("verify needs PACKAGE and SIGNATURE\n") + usage);
    std::string key_argument(corvane::build::update_public_key);
    std::optional<std::string> version;
    std::string current = "0.0.0";
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--pubkey" && i + 1 < args.size()) key_argument = args[++i];
        else if (args[i] == "--version" && i + 1 < args.size()) version = args[++i];
        else if (args[i] == "--current" && i + 1 < args.size()) current = args[++i];
        else return failure("unknown argument `" + args[i] + "`\n" + usage);
    }
    auto key = read_minisign_argument<MinisignPublicKey>(key_argument, parse_public_key_file, parse_public_key);
    if (!key) return failure(key.error().message);
    auto signature = read_minisign_argument<MinisignSignature>(args[1], parse_signature_file, parse_signature);
    if (!signature) return failure(signature.error().message);
    auto package = MappedFile::open(args[0]);
    if (!package) return failure(package.error().message);

    std::optional<SignedVersionRule> rule;
    if (version) rule = SignedVersionRule{*version, false};
    if (auto ok = verify(package->bytes(), *signature, *key, rule); !ok) return failure(ok.error().message);
    std::optional<debian::Control> control;
    if (debian::is_debian_package(package->bytes())) {
        auto read = debian::read_control(package->bytes());
        if (!read) return failure(read.error().message);
        control = *read;
        if (version) {
            auto offered = semver::parse(semver::strip_leading_v(*version));
            if (!offered) return failure("--version: " + offered.error().message);
            auto running = semver::parse(semver::strip_leading_v(current));
            if (!running) return failure("--current: " + running.error().message);
            if (auto ok = debian::check_control(*control, {"corvane-desktop", "amd64", *offered, *running}); !ok)
                return failure(ok.error().message);
        }
    }
    std::cout << "verified: " << args[0] << "\n"
              << "signature: " << (signature->prehashed ? "prehashed (ED)" : "legacy (Ed)") << " by key "
              << key_id_text(key->key_id) << "\n"
              << "trusted comment: " << signature->trusted_comment << "\n";
    if (control)
        std::cout << "Debian package: " << control->package << " " << control->version << " " << control->architecture
                  << "\n";
    return 0;
}

Expected<TargetFacts> parse_target(const std::string& text) {
    TargetFacts t;
    std::size_t first = text.find('-');
    if (first == std::string::npos || first == 0) return fail("a target is OS-ARCH or OS-ARCH-KIND: `" + text + "`");
    t.os = text.substr(0, first);
    std::size_t second = text.find('-', first + 1);
    t.arch = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) t.installer_kind = text.substr(second + 1);
    if (t.arch.empty() || (t.installer_kind && t.installer_kind->empty()))
        return fail("a target is OS-ARCH or OS-ARCH-KIND: `" + text + "`");
    return t;
}

int check_command(const std::vector<std::string>& args) {
    if (args.empty()) return failure(std::string("check needs MANIFEST\n") + usage);
    std::string current_text = "0.1.0";
    TargetFacts target{"linux", "x86_64", "deb"};  // this build's, installed from its package
    std::string ca_file = corvane::build::test_certificate;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--current" && i + 1 < args.size()) {
            current_text = args[++i];
        } else if (args[i] == "--target" && i + 1 < args.size()) {
            auto t = parse_target(args[++i]);
            if (!t) return failure(t.error().message);
            target = *t;
        } else if (args[i] == "--cacert" && i + 1 < args.size()) {
            ca_file = args[++i];
        } else {
            return failure("unknown argument `" + args[i] + "`\n" + usage);
        }
    }
    auto current = semver::parse(semver::strip_leading_v(current_text));
    if (!current) return failure("--current: " + current.error().message);

    UpdaterConfig config;
    config.endpoints = {args[0]};
    config.ca_file = ca_file;
    ProgramFacts facts{*current, "Corvane", target, {"corvane-release"}, "", std::nullopt};

    std::optional<Manifest> manifest;
    if (args[0].find("://") != std::string::npos) {
        auto updater = Updater::build(config, facts, {});
        if (!updater) return failure(updater.error().message);
        auto fetched = updater->fetch_manifest(args[0]);
        if (!fetched) return failure(fetched.error().message);
        if (!*fetched) {
            std::cout << "no update: the server answered 204 No Content\n";
            return 2;
        }
        manifest = std::move(**fetched);
    } else {
        auto text = read_text_file(args[0]);
        if (!text) return failure(args[0] + ": cannot read the file");
        auto parsed = parse_manifest(*text);
        if (!parsed) return failure(parsed.error().message);
        manifest = std::move(*parsed);
    }

    auto decision = decide(*manifest, config, facts);
    if (!decision) return failure(decision.error().message);
    if (!*decision) {
        std::cout << "no update: " << manifest->version.text() << " is not newer than " << current->text() << "\n";
        return 2;
    }
    const UpdateOffer& offer = **decision;
    std::string entry = "flat manifest";
    if (manifest->platforms) {
        for (const auto& key : target_keys(target))
            if (manifest->platforms->contains(key)) {
                entry = "platforms." + key;
                break;
            }
    }
    std::cout << "update offered: " << offer.version.text() << " (current " << current->text() << ")\n"
              << "entry: " << entry << "\n"
              << "url: " << offer.download_url << "\n"
              << "signature: " << offer.signature << "\n";
    if (offer.notes) std::cout << "notes: " << *offer.notes << "\n";
    if (offer.pub_date) std::cout << "pub_date: " << *offer.pub_date << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return failure(std::string("no command\n") + usage);
    std::string command = args.front();
    args.erase(args.begin());
    if (command == "verify") return verify_command(args);
    if (command == "check") return check_command(args);
    return failure("unknown command `" + command + "`\n" + usage);
}
