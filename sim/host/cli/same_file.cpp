#include "same_file.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace efr32 {
namespace {

namespace fs = std::filesystem;

// A file that exists is known by its device and inode, whatever the links
// that lead to it; one yet to be made, by where opening it would make it.
struct Identity {
    bool exists = false;
    bool device = false;  // a character device
    dev_t dev = 0;
    ino_t ino = 0;
    fs::path where;
};

// A dangling link makes its target; the directory is resolved through its links.
fs::path where_made(fs::path path) {
    std::error_code ec;
    for (int hop = 0; hop < 40 && fs::is_symlink(path, ec); ++hop) {
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    const fs::path dir = fs::absolute(path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
    const fs::path real = fs::weakly_canonical(dir, ec);
    return (ec ? dir.lexically_normal() : real) / path.filename();
}

Identity identify(const std::string& path) {
    struct stat st {};
    Identity id;
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = S_ISCHR(st.st_mode);
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    } else {
        id.where = where_made(path);
    }
    return id;
}

bool same(const Identity& a, const Identity& b) {
    if (a.exists != b.exists) return false;
    if (a.exists) return !a.device && a.dev == b.dev && a.ino == b.ino;
    return a.where == b.where;
}

std::string clash_line(const NamedFile& output, const NamedFile& other) {
    return output.option + " " + output.path + " is the same file as " + other.option + " " + other.path + ": " +
           (other.written ? "the two outputs would overwrite each other" : "the output would overwrite it") +
           "; choose another file for " + output.option;
}

}  // namespace

std::string same_file_clash(const std::vector<NamedFile>& files) {
    std::vector<Identity> ids;
    for (const NamedFile& f : files) ids.push_back(identify(f.path));
    for (size_t i = 0; i < files.size(); ++i) {
        if (!files[i].written) continue;
        for (size_t j = 0; j < i; ++j)
            if (same(ids[i], ids[j])) return clash_line(files[i], files[j]);
    }
    return "";
}

}  // namespace efr32
