// The updater: built once per check from the updater configuration and the facts of the
// running program, it asks the update server for the manifest and turns it into an update
// offer (or none), and it downloads, verifies, saves and launches an accepted offer. Every
// step is synchronous; the update flow runs them on the task runner's blocking pool.
#pragma once

#include "base/error.h"
#include "base/semver.h"
#include "shell/installer_launcher.h"
#include "update/http_client.h"
#include "update/installer.h"
#include "update/manifest.h"
#include "update/package.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::update {

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string public_key;  // Base64 of the minisign public-key file
    InstallMode install_mode = InstallMode::passive;
    std::vector<std::string> installer_args;
    std::vector<HttpHeader> headers;  // extra request headers
    bool signed_version_required = false;
    std::string ca_file;  // stand-in and test builds only: the one certificate they trust
    std::function<bool()> cancelled;  // see HttpClientOptions::cancelled
    std::shared_ptr<shell::ProxyResolver> proxies;  // see HttpClientOptions::proxies
};

// What the updater knows of the running program and the system it runs on.
struct ProgramFacts {
    semver::Version current_version;
    std::string product_name;
    TargetFacts target;
    std::vector<std::string> launch_args;  // program path first
    std::string temp_dir;                  // the user's temporary folder
    std::optional<std::string> systemroot; // Windows: SYSTEMROOT, for msiexec's path
    // The name of the program's Debian package, which a package handed to the system's
    // package service must carry (installer kind "deb").
    std::string package_name = "corvane-desktop";
};

// What the updater does to the world when it installs. Tests record; the program passes
// the shell's release, the platform's launcher and the immediate process end.
struct InstallHooks {
    std::function<void()> release;          // remove the tray icon, hide every window
    shell::InstallerLauncher* launcher = nullptr;  // required
    std::function<void(int)> end_process;   // default: end at once, no exit path
    NameSuffixSource folder_suffix = random_name_suffix;
};

struct UpdateOffer {
    semver::Version version;          // its text() is the normalised version
    semver::Version current_version;
    std::string download_url;
    std::string signature;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::vector<HttpHeader> headers;
    InstallMode install_mode = InstallMode::passive;
    std::vector<std::string> installer_args;
    bool relaunch = true;
    bool signed_version_required = false;
    std::string product_name;
    std::vector<std::string> launch_args;
};

class Updater {
public:
    // Fails when no endpoint is configured or the running program's path is unknown.
    static Expected<Updater> build(UpdaterConfig config, ProgramFacts facts, InstallHooks hooks);

    // One request per endpoint, tried in order until one gives an answer: an offer when the
    // manifest's version is newer than the current one, nothing when it is not (or on 204).
    Expected<std::optional<UpdateOffer>> check() const;

    // Download, verify, save, release, launch, end the process. Returns only on failure, or
    // when `end_process` returned (tests). Nothing is saved unless the signature check passed.
    Expected<void> download_and_install(const UpdateOffer& offer) const;

    // One manifest request to `endpoint` (placeholders replaced): the manifest, or nothing
    // when the server answered 204.
    Expected<std::optional<Manifest>> fetch_manifest(const std::string& endpoint) const;

    // Whether this program installs updates as packages through the system's package service
    // (installer kind "deb"): the flow then downloads and saves with download_and_save and
    // hands the saved file to the installer launcher's install_package, asynchronously.
    bool installs_packages() const;

    // Download, verify and save; nothing is released or launched.
    Expected<SavedPackage> download_and_save(const UpdateOffer& offer) const;

    // The steps of download_and_install, for the release tool and tests.
    Expected<std::string> download(const UpdateOffer& offer) const;
    // Verifies the signature, then the kind against this program's installer kind: a program
    // installed from its Debian package takes Debian packages only, and only one that passes
    // the control check (update/debian.h); any other program takes no Debian package.
    Expected<SavedPackage> verify_and_save(const UpdateOffer& offer, const std::string& package) const;
    Expected<void> install(const UpdateOffer& offer, const std::string& package) const;

    // Runs the release hook (InstallHooks::release), for an installation the flow finishes.
    void release() const {
        if (hooks_.release) hooks_.release();
    }
    // The launcher the installation hands over to (InstallHooks::launcher).
    shell::InstallerLauncher* launcher() const { return hooks_.launcher; }

    std::string user_agent() const;
    const UpdaterConfig& config() const { return config_; }

private:
    Updater(UpdaterConfig config, ProgramFacts facts, InstallHooks hooks);
    Expected<std::optional<UpdateOffer>> check_endpoint(const std::string& endpoint) const;
    std::vector<HttpHeader> request_headers(const std::vector<HttpHeader>& extra, const char* accept) const;

    UpdaterConfig config_;
    ProgramFacts facts_;
    InstallHooks hooks_;
    HttpClient http_;
};

// The decision on a read manifest: an offer when its version is newer than the current one.
Expected<std::optional<UpdateOffer>> decide(const Manifest& manifest, const UpdaterConfig& config,
                                            const ProgramFacts& facts);

}  // namespace corvane::update
