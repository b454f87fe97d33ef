// Scratch files for the tests: a temporary directory per test, and ELF
// images patched byte by byte to make bad ones out of a good one.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli_test {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

class TempDir {
public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "efr32sim-cli-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    fs::path path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const Bytes& bytes) const {
        std::ofstream(path_ / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file(name);
    }
    std::string write(const std::string& name, const std::string& text) const {
        return write(name, Bytes(text.begin(), text.end()));
    }

private:
    fs::path path_;
};

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string& path) {
    const Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

inline uint32_t get32(const Bytes& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

inline uint16_t get16(const Bytes& b, size_t at) {
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

inline void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// ELF32 header and program header offsets.
constexpr size_t EI_CLASS = 4, EI_DATA = 5, E_MACHINE = 18, E_PHOFF = 28, E_PHENTSIZE = 42, E_PHNUM = 44;
constexpr size_t P_TYPE = 0, P_OFFSET = 4, P_PADDR = 12, P_FILESZ = 16, P_MEMSZ = 20;

// File offset of the first loadable program header of a 32-bit ELF.
inline size_t first_load_header(const Bytes& b) {
    const uint32_t phoff = get32(b, E_PHOFF);
    for (unsigned i = 0; i < get16(b, E_PHNUM); ++i) {
        const size_t ph = phoff + i * get16(b, E_PHENTSIZE);
        if (get32(b, ph + P_TYPE) == 1 && get32(b, ph + P_MEMSZ) != 0) return ph;
    }
    throw std::runtime_error("no loadable segment");
}

// Where the last byte of loadable segment data ends in a 32-bit ELF.
inline size_t end_of_segments(const Bytes& b) {
    size_t end = 0;
    const uint32_t phoff = get32(b, E_PHOFF);
    for (unsigned i = 0; i < get16(b, E_PHNUM); ++i) {
        const size_t ph = phoff + i * get16(b, E_PHENTSIZE);
        if (get32(b, ph + P_TYPE) == 1) end = std::max<size_t>(end, get32(b, ph + P_OFFSET) + get32(b, ph + P_FILESZ));
    }
    return end;
}

}  // namespace cli_test
