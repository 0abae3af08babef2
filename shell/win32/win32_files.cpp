// Files through CreateFileW, CreateDirectoryW and MoveFileExW.
#include "shell/win32/win32_files.h"

#include "shell/win32/win32_text.h"

#include <windows.h>

#include <climits>
#include <random>
#include <string>

namespace corvane::win32 {

namespace {

// Reads whole files, makes folders and replaces files through the wide Windows API, after
// converting each path from UTF-8. A replacement leaves the old file alone until the new bytes are
// flushed to a sibling, which is then renamed over it. FileHandle closes the handle on early
// returns, while replace also closes it by hand, because the rename and the delete need the file
// closed. Nothing is shared between calls.
class FileHandle {
public:
    explicit FileHandle(HANDLE h) : h_(h) {}
    ~FileHandle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    // Closes what it holds before taking the new handle; without an argument it ends up empty, so
    // the destructor closes nothing twice. Empty is INVALID_HANDLE_VALUE, not null, because that
    // is how CreateFileW reports failure.
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = h;
    }
    void close() { reset(); }

private:
    HANDLE h_;
};

bool is_folder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The first test is needed because INVALID_FILE_ATTRIBUTES has every bit set, the directory
    // bit included, so a missing path would pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

Expected<std::string> Win32Files::read(const std::string& path, std::size_t max_bytes) {
    auto wide = to_wide(path);
    if (!wide) return std::unexpected(wide.error());
    FileHandle file(CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return fail_system("cannot open " + path, GetLastError());
    // A file on a disk only: a device name (NUL, CON, COM1) or a pipe is not read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return fail("cannot read " + path + ": not a regular file");
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return fail_system("cannot read " + path, GetLastError());
    // Checked before memory is taken for the data. The INT_MAX bound holds whatever the caller
    // allows and keeps the size within the DWORD that ReadFile takes.
    if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > max_bytes ||
        size.QuadPart > INT_MAX)
        return fail("cannot read " + path + ": larger than " + std::to_string(max_bytes) + " bytes");
    std::string data;
    data.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t at = 0;
    while (at < data.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), data.data() + at, static_cast<DWORD>(data.size() - at), &got, nullptr))
            return fail_system("cannot read " + path, GetLastError());
        if (got == 0) break;   // shortened meanwhile
        at += got;
    }
    // Drops the zero bytes left when the file ended early: 100 bytes expected and 60 read give a
    // string of 60.
    data.resize(at);
    return data;
}

Expected<void> Win32Files::make_folder(const std::string& path) {
    auto wide = to_wide(path);
    if (!wide) return std::unexpected(wide.error());
    std::wstring normal = *wide;
    for (wchar_t& c : normal)
        if (c == L'/') c = L'\\';
    while (normal.size() > 3 && normal.back() == L'\\') normal.pop_back();
    if (normal.empty()) return fail("no folder named");
    // Each missing part from the top; "C:\" and "\\server\share" exist or fail on their own.
    for (std::size_t at = normal.find(L'\\'); ; at = normal.find(L'\\', at + 1)) {
        // "C:/a/b/" has become "C:\a\b" by now and gives "C:", skipped for its colon, then "C:\a",
        // then the whole path once no separator is left. A path starting with a single "\" gives
        // an empty first part, also skipped.
        const std::wstring part = at == std::wstring::npos ? normal : normal.substr(0, at);
        if (!part.empty() && part.back() != L':' && !part.starts_with(L"\\\\") && !is_folder(part)) {
            // Another process may create the folder after the check, so an existing name is no
            // error here. If a file holds the name of the last part, the final check reports it.
            if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                return fail_system("cannot create " + path, GetLastError());
        }
        if (at == std::wstring::npos) break;
    }
    if (!is_folder(normal)) return fail("cannot create " + path + ": another file has that name");
    return {};
}

Expected<void> Win32Files::replace(const std::string& path, std::string_view bytes) {
    auto wide = to_wide(path);
    if (!wide) return std::unexpected(wide.error());
    // WriteFile takes a 32-bit length; 4 GiB plus one byte would be cut to a length of 1.
    if (bytes.size() > UINT_MAX) return fail("cannot write " + path + ": too much data");
    // A sibling with a fresh name, so the rename stays inside one folder (one volume).
    std::random_device random;
    std::wstring partial;
    FileHandle file(INVALID_HANDLE_VALUE);
    // CREATE_NEW refuses a name that exists, so another writer's partial file is not overwritten.
    // Only that collision is retried, at most 16 tries in all; another error ends the loop and is
    // reported below.
    for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
        partial = *wide + L"." + std::to_wstring(random()) + L".partial";
        file.reset(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
        if (!file.valid() && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!file.valid()) return fail_system("cannot write " + path, GetLastError());
    // The error comes in as an argument because closing and deleting may change the last error.
    // The close comes first: the file was opened without sharing, so deleting it while open would
    // fail.
    auto abandon = [&](DWORD error) {
        file.close();
        DeleteFileW(partial.c_str());
        return fail_system("cannot write " + path, error);
    };
    DWORD written = 0;
    if (!bytes.empty() &&
        (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
         written != bytes.size()))
        return abandon(GetLastError());
    // Flushed before the rename, or a power cut could leave the final name on a file whose data
    // never reached the disk. Empty input skips the write but still replaces the old file with an
    // empty one.
    if (!FlushFileBuffers(file.get())) return abandon(GetLastError());
    file.close();
    if (!MoveFileExW(partial.c_str(), wide->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(partial.c_str());
        return fail_system("cannot write " + path, error);
    }
    return {};
}

}  // namespace corvane::win32
