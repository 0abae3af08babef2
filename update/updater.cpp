// The updater's check and installation.
#include "update/updater.h"

#include "base/utf8_path.h"
#include "update/debian.h"
#include "update/minisign.h"

#include <cstdlib>

namespace corvane::update {

// Checks endpoints for a newer version, turns the first usable answer into a self-contained offer,
// and carries that offer through download, verification, saving and launch. Failures travel back
// as Expected errors, and an empty optional inside a successful result means there is no update.
// Both installation paths go through verify_and_save, so bytes from download reach the disk only
// after the signature and package kind have passed. The methods share only the configuration,
// facts, hooks and HTTP client set up here; config_ must stay declared before http_, whose options
// are read from it.
Updater::Updater(UpdaterConfig config, ProgramFacts facts, InstallHooks hooks)
    : config_(std::move(config)),
      facts_(std::move(facts)),
      hooks_(std::move(hooks)),
      http_(HttpClientOptions{config_.ca_file, 10, config_.cancelled, config_.proxies}) {
    // An empty std::function throws when called, so these two hooks get defaults here and are
    // later used without a test. std::_Exit runs no destructors and no atexit handlers.
    if (!hooks_.end_process) hooks_.end_process = [](int code) { std::_Exit(code); };
    if (!hooks_.folder_suffix) hooks_.folder_suffix = random_name_suffix;
}

Expected<Updater> Updater::build(UpdaterConfig config, ProgramFacts facts, InstallHooks hooks) {
    // These conditions are settled before construction, so check always has an endpoint to ask and
    // the launch arguments start with a program path. The launcher is not tested here: an updater
    // without one can still check and download.
    if (config.endpoints.empty()) return fail("no update endpoint is configured");
    if (facts.launch_args.empty() || facts.launch_args.front().empty())
        return fail("the path of the running program is unknown");
    return Updater(std::move(config), std::move(facts), std::move(hooks));
}

std::string Updater::user_agent() const {
    std::string product;
    // Lowercases ASCII letters only, independent of the locale, and leaves other bytes as they
    // are. A product "Example App" at version 1.2.0 gives "example app-updater/1.2.0".
    for (char c : facts_.product_name) product += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return product + "-updater/" + facts_.current_version.text();
}

std::vector<HttpHeader> Updater::request_headers(const std::vector<HttpHeader>& extra,
                                                 const char* accept) const {
    std::vector<HttpHeader> headers = extra;
    bool has_accept = false;
    // An Accept header among the configured ones wins over the default passed by the caller, so
    // the request never gets a second one from here.
    for (const auto& h : headers) has_accept = has_accept || same_header_name(h.name, "Accept");
    if (!has_accept) headers.push_back({"Accept", accept});
    headers.push_back({"User-Agent", user_agent()});
    return headers;
}

Expected<std::optional<UpdateOffer>> decide(const Manifest& manifest, const UpdaterConfig& config,
                                            const ProgramFacts& facts) {
    // Downgrades are not allowed: only a strictly newer version is offered.
    if (!(manifest.version > facts.current_version)) return std::optional<UpdateOffer>();
    // Looked up only after the version test, so a manifest that lacks this target is an error only
    // when it announces a newer version; otherwise the answer is simply no update.
    auto entry = select_entry(manifest, facts.target);
    if (!entry) return std::unexpected(entry.error());
    UpdateOffer offer;
    offer.version = manifest.version;
    offer.current_version = facts.current_version;
    offer.download_url = entry->url;
    offer.signature = entry->signature;
    offer.notes = manifest.notes;
    offer.pub_date = manifest.pub_date;
    // The download takes its headers from the offer, not from the configuration, so the extra
    // headers sent for the manifest have to be copied along.
    offer.headers = config.headers;
    offer.install_mode = config.install_mode;
    offer.installer_args = config.installer_args;
    offer.relaunch = true;
    // verify_and_save reads this flag from the offer, while the public key still comes from the
    // updater's own configuration.
    offer.signed_version_required = config.signed_version_required;
    offer.product_name = facts.product_name;
    offer.launch_args = facts.launch_args;
    return std::optional<UpdateOffer>(std::move(offer));
}

Expected<std::optional<Manifest>> Updater::fetch_manifest(const std::string& endpoint) const {
    std::string address = manifest_address(endpoint, facts_.current_version, facts_.target);
    auto response = http_.get(address, request_headers(config_.headers, "application/json"),
                              BodyLimit{max_manifest_bytes, manifest_too_large, {}});
    if (!response) return std::unexpected(response.error());
    // Must come before the success test: 204 is a success status too, and its empty body would
    // otherwise go to the manifest parser.
    if (response->status == 204) return std::optional<Manifest>();
    if (!response->successful()) return fail("Could not fetch a valid release JSON from the remote");
    auto manifest = parse_manifest(response->body);
    if (!manifest) return std::unexpected(manifest.error());
    return std::optional<Manifest>(std::move(*manifest));
}

Expected<std::optional<UpdateOffer>> Updater::check_endpoint(const std::string& endpoint) const {
    auto manifest = fetch_manifest(endpoint);
    if (!manifest) return std::unexpected(manifest.error());
    if (!*manifest) return std::optional<UpdateOffer>();
    return decide(**manifest, config_, facts_);
}

Expected<std::optional<UpdateOffer>> Updater::check() const {
    Error last{"no update endpoint is configured"};
    for (const auto& endpoint : config_.endpoints) {
        auto result = check_endpoint(endpoint);
        // Tests for an answer, not for an offer: "no update" ends the loop as well. If the first
        // endpoint fails and the second replies 204, the result is no update and a third is never
        // asked. A manifest that cannot be parsed or has no entry for this target counts as a
        // failure and moves on to the next endpoint. When all fail, only the last error is
        // reported.
        if (result) return result;
        last = result.error();
    }
    return std::unexpected(last);
}

Expected<std::string> Updater::download(const UpdateOffer& offer) const {
    // Refused before it is read when it could not be saved: larger than the cap, or than the
    // free space of the temporary folder.
    const std::string temp_dir = facts_.temp_dir;
    BodyLimit limit{max_package_bytes, package_too_large,
                    [temp_dir](std::uint64_t length) { return check_free_space(temp_dir, length); }};
    auto response = http_.get(offer.download_url,
                              request_headers(offer.headers, "application/octet-stream"), limit);
    if (!response) return std::unexpected(response.error());
    if (!response->successful())
        return fail("Download request failed with status: " + response->status_text());
    // The body is a member of the response, so without std::move it would be copied, which is
    // costly for a whole package.
    return std::move(response->body);
}

Expected<SavedPackage> Updater::verify_and_save(const UpdateOffer& offer, const std::string& package) const {
    // A view of the caller's string, not a copy; package must stay alive and unchanged until the
    // save is done.
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
    // Comes first so that kind detection and the Debian control reader only see bytes whose
    // signature passed. The offered version goes in as well, for the signed-version rule.
    if (auto ok = verify_package(bytes, offer.signature, config_.public_key,
                                 SignedVersionRule{offer.version.text(), offer.signed_version_required});
        !ok)
        return std::unexpected(ok.error());
    auto kind = package_kind(bytes);
    if (!kind) return std::unexpected(kind.error());
    if (installs_packages()) {
        if (*kind != PackageKind::debian_package)
            return fail("the update package is not a Debian package, and this program installs only its Debian package");
        auto control = debian::read_control(bytes);
        if (!control) return std::unexpected(control.error());
        auto arch = debian::architecture(facts_.target.arch);
        if (!arch) return fail("no Debian architecture is known for " + facts_.target.arch);
        if (auto ok = debian::check_control(*control, {facts_.package_name, *arch, offer.version, facts_.current_version});
            !ok)
            return std::unexpected(ok.error());
    } else if (*kind == PackageKind::debian_package) {
        return fail("the update package is a Debian package, but this program was not installed from one");
    }
    // The last step, so each refusal above leaves nothing on disk.
    return save_package(bytes, path_from_utf8(facts_.temp_dir), offer.product_name, offer.version.text(),
                        hooks_.folder_suffix);
}

Expected<void> Updater::install(const UpdateOffer& offer, const std::string& package) const {
    // Saving precedes the release hook, so a refused package leaves the tray icon and windows in
    // place.
    auto saved = verify_and_save(offer, package);
    if (!saved) return std::unexpected(saved.error());
    if (hooks_.release) hooks_.release();
    InstallerOptions options{offer.install_mode, offer.relaunch, offer.launch_args, offer.installer_args};
    InstallerCommand command = installer_command(*saved, options, facts_.systemroot);
    // The launcher must be set; download_and_install tests that before it calls install. The
    // process ends only after a successful launch, and a failed one returns its error to the
    // caller.
    if (auto launched = hooks_.launcher->launch(command.file, command.parameters); !launched)
        return launched;
    // The installer replaces this program; the normal exit path must not run.
    hooks_.end_process(0);
    return {};
}

bool Updater::installs_packages() const { return facts_.target.installer_kind == "deb"; }

Expected<SavedPackage> Updater::download_and_save(const UpdateOffer& offer) const {
    auto package = download(offer);
    if (!package) return std::unexpected(package.error());
    return verify_and_save(offer, *package);
}

Expected<void> Updater::download_and_install(const UpdateOffer& offer) const {
    if (!hooks_.launcher) return fail("no installer launcher is available");
    // A Debian package goes to the system's package service (download_and_save, then the
    // launcher's install_package), never to a launched installer.
    if (installs_packages()) return fail("this program installs its updates through the system's package service");
    // A platform that cannot launch installers stops here, before any download and before
    // the windows are hidden: otherwise the program would run on invisible.
    if (auto available = hooks_.launcher->available(); !available) return available;
    auto package = download(offer);
    if (!package) return std::unexpected(package.error());
    return install(offer, *package);
}

}  // namespace corvane::update
