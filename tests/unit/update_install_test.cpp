// Downloading and installing an offer against the local HTTPS update server, with a recording
// launcher: what is launched with which command line, that the release hook runs first, and
// that nothing is saved, released or launched when the download or the signature fails.
#include "update/updater.h"

#include "tests/support/update_fixtures.h"

#include <gtest/gtest.h>


namespace {

namespace fs = std::filesystem;
using namespace corvane::update;
using corvane::Expected;

using corvane::testing::RecordingLauncher;

// The launcher of a platform that cannot install updates.
class RefusingLauncher final : public corvane::shell::InstallerLauncher {
public:
    // launch() below hands back this same error, so the refusal text is the same whichever of the
    // two the updater calls.
    Expected<void> available() const override {
        return corvane::fail("installing updates is not supported on this platform yet");
    }
    Expected<void> launch(const std::string&, const std::string&) override { return available(); }
};

// The base suite supplies stand_in_, the local server with its packages, certificate and signing
// key. GoogleTest builds a fresh fixture object for each test, so the folder and journal start
// empty per test but not per table row; the loops below clear what they need themselves.
class UpdateInstall : public corvane::testing::UpdateStandInSuite {
protected:
    Updater updater(corvane::shell::InstallerLauncher& launcher, std::vector<std::string> launch_args = {"/opt/corvane/corvane"},
                    TargetFacts target = {"windows", "x86_64", "nsis"}) {
        UpdaterConfig config;
        config.endpoints = {stand_in_->server().url("latest.json")};
        config.public_key = stand_in_->signer().public_key_base64();
        config.ca_file = stand_in_->certificate().certificate.string();
        // The temporary folder is the place the tests search for saved packages, and the Windows
        // folder is what the expected msiexec path in the first table is built from.
        ProgramFacts facts{*corvane::semver::parse("0.1.0"), "Corvane", std::move(target), std::move(launch_args),
                           temp_.path().string(), "C:\\Windows"};
        // Both callbacks write to the journal that the recording launcher also uses, so one list
        // shows the order across all three. The end hook just notes its code and returns, which
        // lets the test go on and inspect the result after a successful install.
        InstallHooks hooks{[this] { journal_.add("release"); }, &launcher,
                           [this](int code) { journal_.add("end " + std::to_string(code)); }, random_name_suffix};
        return *Updater::build(config, facts, hooks);
    }

    // The served path and the signed package are separate parameters so that a test can offer one
    // file with the signature of another, as the row with plain.exe and good.exe does. The version
    // defaults to 0.2.0, one step above the running 0.1.0.
    UpdateOffer offer(const std::string& package_path, const std::string& signed_package, std::string version = "0.2.0") {
        UpdateOffer o;
        o.version = *corvane::semver::parse(version);
        o.current_version = *corvane::semver::parse("0.1.0");
        o.download_url = stand_in_->server().url(package_path);
        o.signature = stand_in_->signature(signed_package);
        o.product_name = "Corvane";
        o.launch_args = {"/opt/corvane/corvane"};
        return o;
    }

    // Failing installs are expected to leave this folder empty, so nothing else in the fixture may
    // write here.
    corvane::testing::TempDir temp_;
    // Holds "release", "launch file | parameters" and "end code" entries in the order they
    // happened.
    corvane::testing::InstallJournal journal_;
};

// Runs the whole path from download to launch for a plain setup program, one with a deep link, a
// ZIP archive and a Windows Installer package.
TEST_F(UpdateInstall, AcceptedPackagesAreSavedAndLaunched) {
    struct Case {
        std::string package;
        std::vector<std::string> launch_args;
        std::string file;        // relative to the private folder, or the msiexec path
        std::string parameters;  // with {pkg} for the saved package's path
    } table[] = {
        {"good.exe", {"/opt/corvane/corvane"}, "Corvane-0.2.0-installer.exe", "/P /UPDATE /R /ARGS"},
        {"good.exe", {"/opt/corvane/corvane", "corvane://auth?x=1"}, "Corvane-0.2.0-installer.exe",
         "/P /UPDATE /R /ARGS \"corvane://auth?x=1\""},
        {"app.zip", {"/opt/corvane/corvane"}, "bin/setup.exe", "/P /UPDATE /R /ARGS"},
        {"package.msi", {"/opt/corvane/corvane"}, "C:\\Windows\\System32\\msiexec.exe",
         "/i {pkg} /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.package);
        journal_.clear();
        // The folder is shared by all rows, so the last row's package must go first; otherwise the
        // count of one folder below would be two on the second row.
        for (const auto& e : fs::directory_iterator(temp_.path())) fs::remove_all(e.path());
        RecordingLauncher launcher(journal_);
        auto u = updater(launcher, c.launch_args);
        auto o = offer("packages/" + c.package, c.package);
        // offer() fills in the bare program path, so the row's arguments are set here as well as
        // in the program facts; both sources then agree on the deep link.
        o.launch_args = c.launch_args;
        auto result = u.download_and_install(o);
        ASSERT_TRUE(result.has_value()) << result.error().message;

        // The one private folder holds the package.
        std::vector<fs::path> folders(fs::directory_iterator(temp_.path()), fs::directory_iterator{});
        ASSERT_EQ(folders.size(), 1u);
        const fs::path& folder = folders.front();
        // Just the prefix is compared, because the rest of the name comes from random_name_suffix.
        EXPECT_TRUE(folder.filename().string().starts_with("Corvane-0.2.0-updater-"));
        bool msi = c.package.ends_with(".msi");
        // For an .msi the row's file column names msiexec, so the saved package is spelled out
        // here. For the ZIP row the path is bin/setup.exe inside the folder, the extracted entry.
        fs::path installer = msi ? folder / "Corvane-0.2.0-installer.msi" : folder / c.file;
        ASSERT_TRUE(fs::is_regular_file(installer));
        // The archive is saved unpacked, so its installer cannot equal the served file byte for
        // byte; the other kinds must.
        if (!c.package.ends_with(".zip")) {
            EXPECT_EQ(corvane::testing::read_file(installer), corvane::testing::read_file(stand_in_->package(c.package)));
        }

        std::string params = c.parameters;
        // The 5 is the length of "{pkg}". The path goes in without quotes, while the real command
        // line quotes a path with a space, so this expectation needs a temporary folder whose path
        // has none.
        if (auto at = params.find("{pkg}"); at != std::string::npos) params.replace(at, 5, installer.string());
        std::string file = msi ? c.file : installer.string();
        // Release first, then the launch, then the immediate end with code 0.
        EXPECT_EQ(journal_.events(), (std::vector<std::string>{"release", "launch " + file + " | " + params, "end 0"}));
    }
}

// The temporary folder is not cleaned between rows: each failure must leave it empty by itself,
// which also gives the next row a clean start.
TEST_F(UpdateInstall, FailuresSaveReleaseAndLaunchNothing) {
    // newer.exe carries a signature for 0.3.0 while offer() announces its default 0.2.0, so the
    // signature is genuine and the version alone is at fault.
    const std::string mismatch =
        "The update was signed for version 0.3.0 but the update endpoint announced version 0.2.0. The endpoint "
        "response may have been tampered with to force installing a different release.";
    struct Case {
        const char* why;
        // An empty path marks the row whose address is rewritten to plain http in the loop.
        std::string path;
        std::string signed_package;
        // A part of the message is enough, since the wording for a cut connection goes on with
        // details the row does not fix.
        std::string error;
    } table[] = {
        {"404", "packages/absent.exe", "good.exe", "Download request failed with status: 404 Not Found"},
        {"one bit changed", "tampered/good.exe", "good.exe", "the update package does not match its signature"},
        {"signature of another package", "packages/plain.exe", "good.exe",
         "the update package does not match its signature"},
        {"signed for another version", "packages/newer.exe", "newer.exe", mismatch},
        {"not a package kind", "packages/doc.pdf", "doc.pdf", "invalid updater binary format"},
        {"http download refused", "", "good.exe", "only https addresses are allowed"},
        {"larger than the cap", "big/setup.exe", "good.exe", "the update package is larger than 2 GiB"},
        {"body shorter than its length", "short/good.exe", "good.exe", "transfer closed with 10 bytes remaining"},
        {"connection cut half-way", "half/good.exe", "good.exe", "transfer closed with"},
        {"ZIP bomb", "packages/bomb.zip", "bomb.zip",
         "the update archive's entry \"setup.exe\" is compressed more than 200 to 1"},
        {"too many entries", "packages/many.zip", "many.zip", "the update archive has more than 10000 entries"},
        {"two entries of one name", "packages/twins.zip", "twins.zip",
         "the update archive holds two entries named \"setup.exe\""},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.why);
        journal_.clear();
        RecordingLauncher launcher(journal_);
        auto u = updater(launcher);
        auto o = offer(c.path, c.signed_package);
        // Dropping the five characters of "https" leaves "://host:port/...", and "http" goes in
        // front. The package and signature stay genuine, so the scheme is the sole reason to
        // refuse.
        if (c.path.empty()) o.download_url = "http" + stand_in_->server().url("packages/good.exe").substr(5);
        auto result = u.download_and_install(o);
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
        // No "release" entry means the program was still intact when the failure was found, so it
        // can simply go on running.
        EXPECT_TRUE(journal_.events().empty());
        // This covers the private folder too, not just the package inside it.
        EXPECT_TRUE(fs::is_empty(temp_.path()));
    }
}

TEST_F(UpdateInstall, AnUnsuccessfulDownloadsBodyIsNotRead) {
    RecordingLauncher launcher(journal_);
    // The signature belongs to good.exe, but the status error has to come before any signature
    // check.
    auto o = offer("scenario/500", "good.exe");
    auto result = updater(launcher).download_and_install(o);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Download request failed with status: 500 Internal Server Error");
    auto record = stand_in_->stream_record("scenario/500");
    ASSERT_TRUE(record.has_value());
    // The server notes whether it managed to send the whole body; false shows that the client hung
    // up early instead of reading a page it would throw away.
    EXPECT_FALSE((*record)["complete"].get<bool>());
}

TEST_F(UpdateInstall, FailedLaunchLeavesTheProgramReleasedButRunning) {
    // The second argument makes launch() fail with this text after it has been recorded.
    RecordingLauncher launcher(journal_, "Access is denied.");
    auto result = updater(launcher).download_and_install(offer("packages/good.exe", "good.exe"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Access is denied.");
    // Two entries mean there is no "end": the program must not quit when no installer was started.
    // The assertion stops the test here so that the indexing below stays in range.
    ASSERT_EQ(journal_.events().size(), 2u);
    EXPECT_EQ(journal_.events()[0], "release");
    EXPECT_TRUE(journal_.events()[1].starts_with("launch "));
}

TEST_F(UpdateInstall, PlatformWithoutInstallerStopsBeforeDownloading) {
    RefusingLauncher launcher;
    // Asking for the records is a request as well, so two such queries with nothing between them
    // differ by one. A download, or even an attempt at one, would raise the difference further.
    auto before = stand_in_->records("__requests").size();
    auto result = updater(launcher).download_and_install(offer("packages/good.exe", "good.exe"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "installing updates is not supported on this platform yet");
    EXPECT_TRUE(journal_.events().empty());
    EXPECT_TRUE(fs::is_empty(temp_.path()));
    // Only the records request itself reached the server since.
    EXPECT_EQ(stand_in_->records("__requests").size(), before + 1);
}

}  // namespace

namespace {

// A program installed from its Debian package takes only a signed Debian package that is this
// program's, for this system, at the offered version; it saves it in the private folder and
// hands nothing to the launcher (the flow gives the saved file to the package service). Any
// other program takes no Debian package.
TEST_F(UpdateInstall, DebianPackagesAreCheckedBeforeTheyAreSaved) {
    // An empty name gives the packages folder itself, so the files made here are served under
    // packages/ like the ready-made ones.
    const fs::path packages = stand_in_->package("");
    // The first element spells out std::tuple because the type of the braced ones after it is
    // deduced from it. One package is right; the others differ from it in name, version or
    // architecture.
    for (auto [name, version, arch] : {std::tuple{"corvane-desktop", "0.2.0", "amd64"},
                                       {"corvane-desktop-other", "0.2.0", "amd64"},
                                       {"corvane-desktop", "0.1.0", "amd64"},
                                       {"corvane-desktop", "0.2.0", "i386"}}) {
        auto deb = corvane::testing::make_deb(packages, name, version, arch);
        ASSERT_TRUE(deb) << deb.error().message;
        // All four are signed for 0.2.0, even the one whose own version is 0.1.0. The signature
        // checks therefore pass, and a refusal must come from the fields inside the package.
        ASSERT_TRUE(stand_in_->signer().sign(*deb, "version:0.2.0"));
    }
    const TargetFacts deb_target{"linux", "x86_64", "deb"};
    struct Case {
        const char* package;
        TargetFacts target;
        const char* error;  // nullptr: saved
    } table[] = {
        {"corvane-desktop_0.2.0_amd64.deb", deb_target, nullptr},
        {"corvane-desktop-other_0.2.0_amd64.deb", deb_target,
         "The update package is corvane-desktop-other but this program is corvane-desktop."},
        {"corvane-desktop_0.1.0_amd64.deb", deb_target,
         "The update package has version 0.1.0 but the update endpoint announced version 0.2.0 (0.2.0)."},
        {"corvane-desktop_0.2.0_i386.deb", deb_target,
         "The update package is built for the architecture i386 but this system is amd64."},
        {"good.exe", deb_target,
         "the update package is not a Debian package, and this program installs only its Debian package"},
        {"corvane-desktop_0.2.0_amd64.deb", {"linux", "x86_64", std::nullopt},
         "the update package is a Debian package, but this program was not installed from one"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.package);
        journal_.clear();
        RecordingLauncher launcher(journal_);
        auto u = updater(launcher, {"/usr/bin/corvane"}, c.target);
        // The answer depends on how the program was installed, not on the package: it is true for
        // the refused packages of the deb target too, and false for the last row.
        EXPECT_EQ(u.installs_packages(), c.target.installer_kind == "deb");
        auto saved = u.download_and_save(offer(std::string("packages/") + c.package, c.package));
        // Checked before the two outcomes part, since saving a good package must not release or
        // launch anything either.
        EXPECT_TRUE(journal_.events().empty());
        if (c.error) {
            ASSERT_FALSE(saved);
            // Comparing the start leaves room for the message to continue after the expected text.
            EXPECT_TRUE(saved.error().message.starts_with(c.error)) << saved.error().message;
            EXPECT_TRUE(fs::is_empty(temp_.path()));
            continue;
        }
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(saved->kind, PackageKind::debian_package);
        EXPECT_EQ(saved->installer.filename(), "Corvane-0.2.0-installer.deb");
        EXPECT_EQ(saved->installer.parent_path(), saved->folder);
        // The mask keeps the nine permission bits, which must be 0700: group and others get no
        // access to the package before it is installed.
        EXPECT_EQ(fs::status(saved->folder).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(corvane::testing::read_file(saved->installer),
                  corvane::testing::read_file(packages / c.package));
        // A successful save leaves its folder to the caller. The next row expects an empty
        // temporary folder, so it is removed here.
        fs::remove_all(saved->folder);
    }
}

}  // namespace
