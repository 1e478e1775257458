// vastrel-card: create, inspect and change card images (an MBR with two exFAT volumes,
// "/bkp" and "/ext"), through the device's own file-system code.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "card_check.h"
#include "card_image.h"

namespace fs = std::filesystem;
using namespace vastrel_card;

namespace {

constexpr const char* kUsage = R"(usage: vastrel-card COMMAND IMAGE [ARGS]

  create IMAGE --size SIZE     new card image of SIZE bytes (suffix K, M, G or T), partitioned
                               and formatted as the device does: /bkp (256 MiB) and /ext
                               (the rest), both exFAT, labelled "Vastrel SD"
  ls IMAGE [PATH]              list a directory (or one file)
  tree IMAGE [PATH]            list a directory and everything below it
  cat IMAGE PATH               write a file to standard output
  mkdir IMAGE PATH             create a directory
  rm [-r] IMAGE PATH           remove a file or an empty directory (-r: with its contents)
  label IMAGE [PATH [LABEL]]   show the volume labels, or set the label of PATH's volume
  check IMAGE [PATH]           check both volumes (or PATH's): boot region, entry-set
                               checksums, cluster chains against the allocation bitmap, sizes
  cp [-r] IMAGE SRC DST        copy a file (-r: a directory); a path starting with /ext or
                               /bkp is on the card, any other on the host

mkdir, rm, label (setting one) and cp onto the card first check the volume they change, as
check does, and refuse a damaged one; --force writes anyway.

Card paths are named as the device names them: /ext/... and /bkp/...; PATH defaults to
both volumes.

Exit codes:
  0  done
  1  an operation on a file failed (the message names the file)
  2  bad arguments
  3  the image cannot be opened or a volume has no usable file system
  4  check found inconsistencies, or a volume to change is damaged (see --force)
)";

[[noreturn]] void usage_error(const std::string& what) {
    throw Error(what + " (see vastrel-card --help)", ExitUsage);
}

uint64_t parse_size(const std::string& text) {
    size_t used = 0;
    uint64_t value = 0;
    try {
        value = std::stoull(text, &used, 10);
    } catch (...) {
        usage_error("bad size: " + text);
    }
    std::string unit = text.substr(used);
    const char* units = "KMGT";
    if (unit.empty())
        return value;
    const char* at = unit.size() <= 3 ? strchr(units, toupper(unit[0])) : nullptr;
    if (!at || (unit.size() > 1 && unit.substr(1) != "iB" && unit.substr(1) != "B"))
        usage_error("bad size: " + text);
    return value << (10 * (at - units + 1));
}

std::string join(const std::string& dir, const std::string& name) {
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string base_name(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string trimmed(std::string path) {
    while (path.size() > 4 && path.back() == '/')
        path.pop_back();
    return path;
}

// Directory entries of a card path, "." and ".." never appear.
void for_each_entry(CardImage& card, const std::string& path,
                    const std::function<void(const FILINFO&)>& visit) {
    DIR dir;
    check_result(f_opendir(&dir, card.volume_path(path).c_str()), path);
    FILINFO info;
    FRESULT r;
    while ((r = f_readdir(&dir, &info)) == FR_OK && info.fname[0])
        visit(info);
    f_closedir(&dir);
    check_result(r, path);
}

// Whether a card path is a directory; throws when it does not exist.
bool card_is_dir(CardImage& card, const std::string& path) {
    std::string vp = card.volume_path(path);
    if (vp.size() == 3)
        return true;  // a volume root
    FILINFO info;
    check_result(f_stat(vp.c_str(), &info), path);
    return info.fattrib & AM_DIR;
}

bool card_exists(CardImage& card, const std::string& path) {
    std::string vp = card.volume_path(path);
    FILINFO info;
    return vp.size() == 3 || f_stat(vp.c_str(), &info) == FR_OK;
}

std::vector<std::string> volumes_or(const std::vector<std::string>& args, size_t at) {
    if (args.size() > at)
        return {trimmed(args[at])};
    return {"/bkp", "/ext"};
}

void print_entry(const FILINFO& info) {
    printf("%s %12llu  %s\n", (info.fattrib & AM_DIR) ? "d" : "-",
           static_cast<unsigned long long>(info.fsize), info.fname);
}

void cmd_ls(CardImage& card, const std::vector<std::string>& args) {
    for (const std::string& path : volumes_or(args, 1)) {
        if (!card_is_dir(card, path)) {
            FILINFO info;
            f_stat(card.volume_path(path).c_str(), &info);
            print_entry(info);
            continue;
        }
        if (args.size() <= 1)
            printf("%s:\n", path.c_str());
        for_each_entry(card, path, print_entry);
    }
}

void tree(CardImage& card, const std::string& path, const std::string& indent) {
    std::vector<FILINFO> entries;
    for_each_entry(card, path, [&](const FILINFO& info) { entries.push_back(info); });
    for (size_t i = 0; i < entries.size(); ++i) {
        bool last = i + 1 == entries.size();
        const FILINFO& e = entries[i];
        bool dir = e.fattrib & AM_DIR;
        printf("%s%s%s%s", indent.c_str(), last ? "`-- " : "|-- ", e.fname, dir ? "/" : "");
        if (!dir)
            printf(" (%llu)", static_cast<unsigned long long>(e.fsize));
        printf("\n");
        if (dir)
            tree(card, join(path, e.fname), indent + (last ? "    " : "|   "));
    }
}

void cmd_tree(CardImage& card, const std::vector<std::string>& args) {
    for (const std::string& path : volumes_or(args, 1)) {
        if (!card_is_dir(card, path))
            usage_error(path + ": not a directory");
        printf("%s\n", path.c_str());
        tree(card, path, "");
    }
}

void cmd_cat(CardImage& card, const std::vector<std::string>& args) {
    if (args.size() != 2)
        usage_error("cat needs IMAGE and PATH");
    const std::string& path = args[1];
    FIL file;
    check_result(f_open(&file, card.volume_path(path).c_str(), FA_READ), path);
    static uint8_t buffer[32768];
    UINT got = 0;
    FRESULT r;
    while ((r = f_read(&file, buffer, sizeof(buffer), &got)) == FR_OK && got > 0)
        fwrite(buffer, 1, got, stdout);
    f_close(&file);
    check_result(r, path);
}

void cmd_mkdir(CardImage& card, const std::vector<std::string>& args) {
    if (args.size() != 2)
        usage_error("mkdir needs IMAGE and PATH");
    check_result(f_mkdir(card.volume_path(trimmed(args[1])).c_str()), args[1]);
}

void remove_tree(CardImage& card, const std::string& path, bool recursive) {
    if (card_is_dir(card, path) && recursive) {
        std::vector<std::string> names;
        for_each_entry(card, path, [&](const FILINFO& info) { names.push_back(info.fname); });
        for (const std::string& name : names)
            remove_tree(card, join(path, name), true);
    }
    if (card.volume_path(path).size() == 3)
        return;  // a volume root stays
    check_result(f_unlink(card.volume_path(path).c_str()), path);
}

void cmd_rm(CardImage& card, const std::vector<std::string>& args, bool recursive) {
    if (args.size() != 2)
        usage_error("rm needs IMAGE and PATH");
    remove_tree(card, trimmed(args[1]), recursive);
}

void cmd_label(CardImage& card, const std::vector<std::string>& args) {
    if (args.size() > 3)
        usage_error("label takes IMAGE [PATH [LABEL]]");
    if (args.size() == 3) {
        std::string path = trimmed(args[1]);
        card.volume(path);
        check_result(f_setlabel((CardImage::prefix(path) + args[2]).c_str()), path);
        return;
    }
    for (const std::string& path : volumes_or(args, 1)) {
        char label[34];
        card.volume(path);
        check_result(f_getlabel((CardImage::prefix(path) + "/").c_str(), label, nullptr), path);
        printf("%s: %s\n", path.substr(0, 4).c_str(), label);
    }
}

int cmd_check(CardImage& card, const std::vector<std::string>& args) {
    size_t problems = 0;
    for (const std::string& path : volumes_or(args, 1)) {
        std::vector<std::string> found = check_volume(card, path.substr(0, 4));
        for (const std::string& p : found)
            fprintf(stderr, "vastrel-card: %s\n", p.c_str());
        if (found.empty())
            printf("%s: clean\n", path.substr(0, 4).c_str());
        problems += found.size();
    }
    return problems ? ExitCheck : ExitOk;
}

// Copying: a source and a sink on either side, moved in large pieces with progress.
class Progress {
public:
    Progress(const std::string& name, uint64_t total)
        : name_(name), total_(total), show_(isatty(STDERR_FILENO) && total >= (8u << 20)) {}
    void advance(uint64_t bytes) {
        done_ += bytes;
        unsigned percent = static_cast<unsigned>(done_ * 100 / (total_ ? total_ : 1));
        if (show_ && percent != shown_) {
            fprintf(stderr, "\r%s: %3u%%", name_.c_str(), percent);
            shown_ = percent;
        }
    }
    ~Progress() {
        if (show_)
            fprintf(stderr, "\r%s: done\n", name_.c_str());
    }

private:
    std::string name_;
    uint64_t total_, done_ = 0;
    bool show_;
    unsigned shown_ = 101;
};

void copy_file(CardImage& card, const std::string& src, const std::string& dst) {
    bool from_card = CardImage::is_card_path(src), to_card = CardImage::is_card_path(dst);
    FIL in_card, out_card;
    FILE* in_host = nullptr;
    FILE* out_host = nullptr;
    uint64_t size = 0;
    if (from_card) {
        check_result(f_open(&in_card, card.volume_path(src).c_str(), FA_READ), src);
        size = f_size(&in_card);
    } else {
        in_host = fopen(src.c_str(), "rb");
        if (!in_host)
            throw Error(src + ": " + strerror(errno));
        size = fs::file_size(src);
    }
    if (to_card) {
        FRESULT r = f_open(&out_card, card.volume_path(dst).c_str(), FA_WRITE | FA_CREATE_ALWAYS);
        if (r != FR_OK) {
            from_card ? (void)f_close(&in_card) : (void)fclose(in_host);
            check_result(r, dst);
        }
    } else {
        out_host = fopen(dst.c_str(), "wb");
        if (!out_host) {
            from_card ? (void)f_close(&in_card) : (void)fclose(in_host);
            throw Error(dst + ": " + strerror(errno));
        }
    }
    static uint8_t buffer[1 << 16];
    Progress progress(base_name(src), size);
    std::string error;
    for (;;) {
        size_t got = 0;
        if (from_card) {
            UINT n = 0;
            FRESULT r = f_read(&in_card, buffer, sizeof(buffer), &n);
            if (r != FR_OK)
                error = src + ": " + result_text(r);
            got = n;
        } else {
            got = fread(buffer, 1, sizeof(buffer), in_host);
            if (ferror(in_host))
                error = src + ": read error";
        }
        if (!error.empty() || got == 0)
            break;
        if (to_card) {
            UINT n = 0;
            FRESULT r = f_write(&out_card, buffer, static_cast<UINT>(got), &n);
            if (r != FR_OK || n != got)
                error = dst + ": " + (r != FR_OK ? result_text(r) : "card full");
        } else if (fwrite(buffer, 1, got, out_host) != got) {
            error = dst + ": " + strerror(errno);
        }
        if (!error.empty())
            break;
        progress.advance(got);
    }
    from_card ? (void)f_close(&in_card) : (void)fclose(in_host);
    if (to_card) {
        FRESULT r = f_close(&out_card);
        if (error.empty() && r != FR_OK)
            error = dst + ": " + result_text(r);
    } else if (fclose(out_host) != 0 && error.empty()) {
        error = dst + ": " + strerror(errno);
    }
    if (!error.empty())
        throw Error(error);
}

bool is_dir(CardImage& card, const std::string& path) {
    if (CardImage::is_card_path(path))
        return card_is_dir(card, path);
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        throw Error(path + ": " + strerror(errno));
    return S_ISDIR(st.st_mode);
}

bool exists(CardImage& card, const std::string& path) {
    if (CardImage::is_card_path(path))
        return card_exists(card, path);
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void make_dir(CardImage& card, const std::string& path) {
    if (CardImage::is_card_path(path)) {
        if (card.volume_path(path).size() == 3)
            return;
        FRESULT r = f_mkdir(card.volume_path(path).c_str());
        if (r != FR_EXIST)
            check_result(r, path);
    } else {
        std::error_code ec;
        fs::create_directory(path, ec);
        if (ec)
            throw Error(path + ": " + ec.message());
    }
}

std::vector<std::string> list(CardImage& card, const std::string& path) {
    std::vector<std::string> names;
    if (CardImage::is_card_path(path)) {
        for_each_entry(card, path, [&](const FILINFO& info) { names.push_back(info.fname); });
    } else {
        for (const auto& entry : fs::directory_iterator(path))
            names.push_back(entry.path().filename().string());
    }
    return names;
}

void copy_tree(CardImage& card, const std::string& src, const std::string& dst) {
    if (!is_dir(card, src)) {
        copy_file(card, src, dst);
        return;
    }
    make_dir(card, dst);
    for (const std::string& name : list(card, src))
        copy_tree(card, join(src, name), join(dst, name));
}

void cmd_cp(CardImage& card, const std::vector<std::string>& args, bool recursive) {
    if (args.size() != 3)
        usage_error("cp needs IMAGE, SRC and DST");
    std::string src = trimmed(args[1]), dst = trimmed(args[2]);
    if (!CardImage::is_card_path(src) && !CardImage::is_card_path(dst))
        usage_error("cp: neither " + src + " nor " + dst + " is on the card");
    if (is_dir(card, src) && !recursive)
        throw Error(src + ": is a directory (use cp -r)");
    // Into an existing directory: under the source's own name.
    if (exists(card, dst) && is_dir(card, dst))
        dst = join(dst, base_name(src));
    copy_tree(card, src, dst);
}

int run(std::vector<std::string> args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? ExitUsage : ExitOk;
    }
    std::string command = args[0];
    args.erase(args.begin());
    const auto force_at = std::find(args.begin(), args.end(), "--force");
    const bool force = force_at != args.end();
    if (force)
        args.erase(force_at);
    bool recursive = false;
    if ((command == "rm" || command == "cp") && !args.empty() && args[0] == "-r") {
        recursive = true;
        args.erase(args.begin());
    }
    if (args.empty())
        usage_error(command + " needs an IMAGE");

    if (command == "create") {
        if (args.size() != 3 || args[1] != "--size")
            usage_error("create needs IMAGE --size SIZE");
        CardImage::create(args[0], parse_size(args[2]));
        return ExitOk;
    }
    static const char* kCommands[] = {"ls", "tree", "cat", "mkdir", "rm", "label", "check", "cp"};
    if (std::find_if(std::begin(kCommands), std::end(kCommands),
                     [&](const char* c) { return command == c; }) == std::end(kCommands))
        usage_error("unknown command: " + command);
    // cp takes host paths too; label's last argument is the new label.
    size_t card_paths = command == "cp"      ? 1
                        : command == "label" ? std::min<size_t>(args.size(), 2)
                                             : args.size();
    for (size_t i = 1; i < card_paths; ++i)
        if (!CardImage::is_card_path(args[i]))
            usage_error(args[i] + ": not a card path (use /ext/... or /bkp/...)");

    CardImage card(args[0]);
    // A write onto a damaged volume (say, clusters in use but free in its bitmap) would
    // overwrite what is there: the volume it changes is checked first.
    const bool writes = command == "mkdir" || command == "rm" ||
                        (command == "label" && args.size() == 3) ||
                        (command == "cp" && args.size() == 3 && CardImage::is_card_path(args[2]));
    if (writes && !force) {
        const std::string root = (command == "cp" ? args[2] : args[1]).substr(0, 4);
        const std::vector<std::string> found = check_volume(card, root);
        if (!found.empty())
            throw Error(root + " is damaged, nothing written: " + found.front() +
                            (found.size() > 1
                                 ? " (and " + std::to_string(found.size() - 1) + " more; see check)"
                                 : "") +
                            "; --force writes anyway",
                        ExitCheck);
    }
    if (command == "ls")
        cmd_ls(card, args);
    else if (command == "tree")
        cmd_tree(card, args);
    else if (command == "cat")
        cmd_cat(card, args);
    else if (command == "mkdir")
        cmd_mkdir(card, args);
    else if (command == "rm")
        cmd_rm(card, args, recursive);
    else if (command == "label")
        cmd_label(card, args);
    else if (command == "check")
        return cmd_check(card, args);
    else
        cmd_cp(card, args, recursive);
    return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Error& e) {
        fflush(stdout);
        fprintf(stderr, "vastrel-card: %s\n", e.what());
        return e.code;
    } catch (const std::exception& e) {
        fflush(stdout);
        fprintf(stderr, "vastrel-card: %s\n", e.what());
        return ExitFailed;
    }
}
