// bench_update: the updater's own code paths as single processes, so bench/run-update.sh can
// time them and read their peak memory beside the baselines (minisign -V, b2sum, unzip) in the
// same run. Nothing is asserted here; the script prints the ratios.
//
//   bench_update download URL SIGNATURE_FILE PUBKEY_FILE CA_FILE   the updater's download and
//                                                                  signature check, as Install does
//   bench_update extract ZIP DIR                                    the updater's ZIP extraction
// Each prints "seconds S" and "peak_rss_kib K" (getrusage of this process).
#include "update/http_client.h"
#include "update/minisign.h"
#include "update/package.h"

#include "base/base64.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void report(std::chrono::steady_clock::time_point start) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds %.4f\npeak_rss_kib %ld\n", seconds, usage.ru_maxrss);
}

int download(const char* url, const char* signature_file, const char* key_file, const char* ca_file) {
    auto start = std::chrono::steady_clock::now();
    std::string signature = corvane::base64::encode(read_file(signature_file));
    std::string key = corvane::base64::encode(read_file(key_file));
    corvane::update::HttpClient client({ca_file});
    auto response = client.get(url, {{"Accept", "application/octet-stream"}}, {});
    if (!response || !response->successful()) {
        std::fprintf(stderr, "download failed: %s\n", response ? response->status_text().c_str()
                                                               : response.error().message.c_str());
        return 1;
    }
    const std::string& body = response->body;
    auto ok = corvane::update::verify_package(
        std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), signature, key, std::nullopt);
    if (!ok) {
        std::fprintf(stderr, "verify failed: %s\n", ok.error().message.c_str());
        return 1;
    }
    std::printf("bytes %zu\n", body.size());
    report(start);
    return 0;
}

int extract(const char* zip, const char* dir) {
    auto start = std::chrono::steady_clock::now();
    int fd = ::open(zip, O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
    std::size_t size = static_cast<std::size_t>(st.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED) return 1;
    auto ok = corvane::update::extract_zip(std::span(static_cast<const std::uint8_t*>(data), size), dir);
    if (!ok) {
        std::fprintf(stderr, "extract failed: %s\n", ok.error().message.c_str());
        return 1;
    }
    report(start);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "download" && argc == 6) return download(argv[2], argv[3], argv[4], argv[5]);
    if (command == "extract" && argc == 4) return extract(argv[2], argv[3]);
    std::fprintf(stderr, "usage: bench_update download URL SIGNATURE_FILE PUBKEY_FILE CA_FILE\n"
                         "       bench_update extract ZIP DIR\n");
    return 2;
}
