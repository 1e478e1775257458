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

#include <cjson/cJSON.h>
#include <progress.h>
#include <tool_version.h>

#include "card_check.h"
#include "card_commands.h"
#include "card_image.h"

namespace fs = std::filesystem;
using namespace vastrel_card;

namespace {

// Ends the command with exit code 2. As it cannot return, callers need no return or else after it.
[[noreturn]] void usage_error(const std::string& what) {
    throw Error(what + " (see vastrel-card --help)", ExitUsage);
}

// Reads a decimal number with an optional binary unit in either case: "300M", "300MB" and "300MiB"
// all give 300 << 20 = 314572800. Without a unit the number is bytes.
uint64_t parse_size(const std::string& text) {
    size_t used = 0;
    uint64_t value = 0;
    try {
        // Throws when there are no leading digits or the number does not fit; otherwise `used`
        // tells where the unit begins.
        value = std::stoull(text, &used, 10);
    } catch (...) {
        usage_error("bad size: " + text);
    }
    std::string unit = text.substr(used);
    const char* units = "KMGT";
    if (unit.empty())
        return value;
    const char* at = unit.size() <= 3 ? strchr(units, toupper(unit[0])) : nullptr;
    // After the unit letter only "B" or "iB" may follow, in exactly this case.
    if (!at || (unit.size() > 1 && unit.substr(1) != "iB" && unit.substr(1) != "B"))
        usage_error("bad size: " + text);
    // The position in "KMGT" gives the power of 1024: K at 0 shifts by 10, T at 3 by 40.
    return value << (10 * (at - units + 1));
}

// `dir` must not be empty, as its last character is looked at.
std::string join(const std::string& dir, const std::string& name) {
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Trailing slashes do not count: "tree/sub/" gives "sub". cmd_cp uses this as the name inside an
// existing target directory.
std::string base_name(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Stops at four characters, the length of "/ext" and "/bkp", so a volume root keeps its name:
// "/ext//" becomes "/ext". A host path that short keeps its slash, which join and base_name can
// handle.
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
    // The library marks the end of a directory by an empty name with FR_OK, so an error and the
    // end both leave the loop, and r tells them apart.
    while ((r = f_readdir(&dir, &info)) == FR_OK && info.fname[0])
        visit(info);
    // Closed before the check, which may throw.
    f_closedir(&dir);
    check_result(r, path);
}

// Whether a card path is a directory; throws when it does not exist.
bool card_is_dir(CardImage& card, const std::string& path) {
    std::string vp = card.volume_path(path);
    // The library has no directory entry for a root, so f_stat cannot be asked about it; "0:/" and
    // "1:/" are known by their length.
    if (vp.size() == 3)
        return true;  // a volume root
    FILINFO info;
    check_result(f_stat(vp.c_str(), &info), path);
    return info.fattrib & AM_DIR;
}

// Unlike card_is_dir, answers false for a missing entry where that one throws. A path off the card
// or a volume that cannot be mounted still throws.
bool card_exists(CardImage& card, const std::string& path) {
    std::string vp = card.volume_path(path);
    FILINFO info;
    return vp.size() == 3 || f_stat(vp.c_str(), &info) == FR_OK;
}

// args[0] is the image, so callers pass 1 for an optional PATH. The default order, /bkp first, is
// the order of the output.
std::vector<std::string> volumes_or(const std::vector<std::string>& args, size_t at) {
    if (args.size() > at)
        return {trimmed(args[at])};
    return {"/bkp", "/ext"};
}

void print_entry(const FILINFO& info) {
    printf("%s %12llu  %s\n", (info.fattrib & AM_DIR) ? "d" : "-",
           static_cast<unsigned long long>(info.fsize), info.fname);
}

// The caller owns the object until it is added to an array. JSON numbers are doubles here, which
// hold sizes exactly up to 2^53 bytes.
cJSON* json_entry(const FILINFO& info) {
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddStringToObject(entry, "name", info.fname);
    cJSON_AddStringToObject(entry, "type", (info.fattrib & AM_DIR) ? "dir" : "file");
    cJSON_AddNumberToObject(entry, "size", static_cast<double>(info.fsize));
    return entry;
}

// Takes over `root` and frees it, so callers must not use it afterwards.
void print_json(cJSON* root) {
    char* text = cJSON_Print(root);
    printf("%s\n", text);
    cJSON_free(text);
    cJSON_Delete(root);
}

// Text is printed as the entries are read. JSON is gathered first and printed at the end, so an
// error half way leaves no broken object on standard output.
void cmd_ls(CardImage& card, const std::vector<std::string>& args, bool json) {
    cJSON* root = json ? cJSON_CreateObject() : nullptr;
    cJSON* listings = json ? cJSON_AddArrayToObject(root, "listings") : nullptr;
    try {
        for (const std::string& path : volumes_or(args, 1)) {
            cJSON* entries = nullptr;
            if (json) {
                cJSON* listing = cJSON_CreateObject();
                cJSON_AddItemToArray(listings, listing);
                cJSON_AddStringToObject(listing, "path", path.c_str());
                entries = cJSON_AddArrayToObject(listing, "entries");
            }
            if (!card_is_dir(card, path)) {
                FILINFO info;
                f_stat(card.volume_path(path).c_str(), &info);
                // Both branches are made void, as the two calls return different types.
                json ? (void)cJSON_AddItemToArray(entries, json_entry(info)) : print_entry(info);
                continue;
            }
            if (json) {
                for_each_entry(card, path, [&](const FILINFO& info) {
                    cJSON_AddItemToArray(entries, json_entry(info));
                });
                continue;
            }
            // The heading is needed only when no PATH was given and both volumes are listed.
            if (args.size() <= 1)
                printf("%s:\n", path.c_str());
            for_each_entry(card, path, print_entry);
        }
    } catch (...) {
        // Without --json this is a null pointer, which cJSON_Delete accepts.
        cJSON_Delete(root);
        throw;
    }
    if (json)
        print_json(root);
}

// Reads the whole directory before printing: the last entry has to be known for its corner, and
// the directory is closed again before the subdirectories are opened.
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
        // Below the last entry the indent goes on with blanks, below the others with a bar, four
        // characters either way, so the lines join up.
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
    // Static to keep 32 KiB off the stack.
    static uint8_t buffer[32768];
    UINT got = 0;
    FRESULT r;
    // The end of the file is a successful read of 0 bytes. What was read before an error has
    // already been written out.
    while ((r = f_read(&file, buffer, sizeof(buffer), &got)) == FR_OK && got > 0)
        fwrite(buffer, 1, got, stdout);
    f_close(&file);
    check_result(r, path);
}

void cmd_mkdir(CardImage& card, const std::vector<std::string>& args) {
    if (args.size() != 2)
        usage_error("mkdir needs IMAGE and PATH");
    // Makes one level only: the parent has to exist, and a name already taken is an error. For cp,
    // make_dir lets an existing directory pass.
    check_result(f_mkdir(card.volume_path(trimmed(args[1])).c_str()), args[1]);
}

// Files and bytes below a card path (the path itself when it is a file).
void card_totals(CardImage& card, const std::string& path, uint64_t& files, uint64_t& bytes) {
    if (!card_is_dir(card, path)) {
        FILINFO info;
        check_result(f_stat(card.volume_path(path).c_str(), &info), path);
        // Adds to what the caller passes in, so the counters have to start at 0; the recursion
        // relies on the adding.
        files++;
        bytes += info.fsize;
        return;
    }
    // Subdirectories are remembered and walked after the scan, so just one directory is open at a
    // time however deep the tree is.
    std::vector<std::string> dirs;
    for_each_entry(card, path, [&](const FILINFO& info) {
        if (info.fattrib & AM_DIR) {
            dirs.push_back(info.fname);
        } else {
            files++;
            bytes += info.fsize;
        }
    });
    for (const std::string& dir : dirs)
        card_totals(card, join(path, dir), files, bytes);
}

// Removes the contents first and the directory after them, since the library refuses to unlink a
// directory that is not empty. Without `recursive` that refusal becomes the error for a full
// directory. The progress counts files, not directories, to match card_totals.
void remove_tree(CardImage& card, const std::string& path, bool recursive,
                 tool::Progress& progress) {
    const bool dir = card_is_dir(card, path);
    if (dir && recursive) {
        // The names are gathered before anything is removed, so the directory does not change
        // while it is being read.
        std::vector<std::string> names;
        for_each_entry(card, path, [&](const FILINFO& info) { names.push_back(info.fname); });
        for (const std::string& name : names)
            remove_tree(card, join(path, name), true, progress);
    }
    // With -r on "/ext" the volume ends up empty but stays; without -r nothing happens.
    if (card.volume_path(path).size() == 3)
        return;  // a volume root stays
    // The size has to be read before the unlink, when the entry still exists.
    FILINFO info{};
    if (!dir)
        f_stat(card.volume_path(path).c_str(), &info);
    check_result(f_unlink(card.volume_path(path).c_str()), path);
    if (!dir)
        progress.add(1, info.fsize);
}

void cmd_rm(CardImage& card, const std::vector<std::string>& args, bool recursive) {
    if (args.size() != 2)
        usage_error("rm needs IMAGE and PATH");
    const std::string path = trimmed(args[1]);
    // Without -r the totals stay 0, as there is at most one entry to remove.
    uint64_t files = 0, bytes = 0;
    if (recursive)
        card_totals(card, path, files, bytes);
    tool::Progress progress("rm", files, bytes);
    remove_tree(card, path, recursive, progress);
}

void cmd_label(CardImage& card, const std::vector<std::string>& args) {
    if (args.size() > 3)
        usage_error("label takes IMAGE [PATH [LABEL]]");
    if (args.size() == 3) {
        std::string path = trimmed(args[1]);
        // Called for its effects: it checks the path and mounts the volume, which the label call
        // needs.
        card.volume(path);
        // The library takes volume and label in one string, such as "1:MYCARD". Anything after the
        // volume name in PATH is ignored.
        check_result(f_setlabel((CardImage::prefix(path) + args[2]).c_str()), path);
        return;
    }
    for (const std::string& path : volumes_or(args, 1)) {
        // An exFAT label has at most 11 characters; at three UTF-8 bytes each plus the terminator
        // that is 34.
        char label[34];
        card.volume(path);
        check_result(f_getlabel((CardImage::prefix(path) + "/").c_str(), label, nullptr), path);
        printf("%s: %s\n", path.substr(0, 4).c_str(), label);
    }
}

// Works in two steps: first all volumes are checked under the progress line, then the findings are
// printed, after the progress object is gone. A PATH below a root stands for its whole volume.
int cmd_check(CardImage& card, const std::vector<std::string>& args, bool json) {
    size_t problems = 0;
    const std::vector<std::string> paths = volumes_or(args, 1);
    cJSON* root = json ? cJSON_CreateObject() : nullptr;
    cJSON* volumes = json ? cJSON_AddArrayToObject(root, "volumes") : nullptr;
    // Runs parallel to `paths`: findings[i] belongs to paths[i], and an empty list means clean.
    std::vector<std::vector<std::string>> findings;
    {
        // The bytes are what the check reads of the image; the files are the volumes.
        tool::Progress progress("check", paths.size(), 0, "volumes");
        CardImage::set_io_progress(&progress);
        try {
            for (const std::string& path : paths) {
                findings.push_back(check_volume(card, path.substr(0, 4)));
                progress.add(1, 0);
            }
        } catch (...) {
            // The shared pointer has to be cleared on this way out too, before `progress` is
            // destroyed and the next block read would use it.
            CardImage::set_io_progress(nullptr);
            cJSON_Delete(root);
            throw;
        }
        CardImage::set_io_progress(nullptr);
    }
    for (size_t i = 0; i < paths.size(); i++) {
        const std::string volume = paths[i].substr(0, 4);
        const std::vector<std::string>& found = findings[i];
        problems += found.size();
        if (json) {
            cJSON* entry = cJSON_CreateObject();
            cJSON_AddItemToArray(volumes, entry);
            cJSON_AddStringToObject(entry, "volume", volume.c_str());
            cJSON_AddBoolToObject(entry, "clean", found.empty());
            cJSON* list = cJSON_AddArrayToObject(entry, "findings");
            for (const std::string& p : found)
                cJSON_AddItemToArray(list, cJSON_CreateString(p.c_str()));
            continue;
        }
        // Findings go to standard error and the clean lines to standard output; the test compares
        // the two streams with the JSON on that basis.
        for (const std::string& p : found)
            fprintf(stderr, "vastrel-card: %s\n", p.c_str());
        if (found.empty())
            printf("%s: clean\n", volume.c_str());
    }
    if (json) {
        // True only if no checked volume has a finding; it agrees with the exit code below.
        cJSON_AddBoolToObject(root, "clean", problems == 0);
        print_json(root);
    }
    return problems ? ExitCheck : ExitOk;
}

// Copying: a source and a sink on either side, moved in large pieces with progress.
void copy_file(CardImage& card, const std::string& src, const std::string& dst,
               tool::Progress& progress) {
    // Either side may be on the card, both at once too. The pair of flags decides which handles
    // are open, and the clean-up below has to follow them.
    bool from_card = CardImage::is_card_path(src), to_card = CardImage::is_card_path(dst);
    FIL in_card, out_card;
    FILE* in_host = nullptr;
    FILE* out_host = nullptr;
    if (from_card) {
        check_result(f_open(&in_card, card.volume_path(src).c_str(), FA_READ), src);
    } else {
        in_host = fopen(src.c_str(), "rb");
        if (!in_host)
            throw Error(src + ": " + strerror(errno));
    }
    if (to_card) {
        // An existing file of that name is emptied and overwritten.
        FRESULT r = f_open(&out_card, card.volume_path(dst).c_str(), FA_WRITE | FA_CREATE_ALWAYS);
        if (r != FR_OK) {
            // The source is already open and has to be closed before the error is thrown.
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
    // Errors in the loop are kept here instead of thrown, so that both files are closed first.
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
        // Nothing read without an error is the end of the file. An empty source comes here at once
        // and leaves an empty target.
        if (!error.empty() || got == 0)
            break;
        if (to_card) {
            UINT n = 0;
            FRESULT r = f_write(&out_card, buffer, static_cast<UINT>(got), &n);
            // The library reports a full volume as FR_OK with fewer bytes written than asked for,
            // so the count has to be compared as well.
            if (r != FR_OK || n != got)
                error = dst + ": " + (r != FR_OK ? result_text(r) : "card full");
        } else if (fwrite(buffer, 1, got, out_host) != got) {
            error = dst + ": " + strerror(errno);
        }
        if (!error.empty())
            break;
        progress.add(0, got);
    }
    from_card ? (void)f_close(&in_card) : (void)fclose(in_host);
    if (to_card) {
        // Closing writes what is still held back, including the directory entry, so it can fail
        // even after good writes. An earlier error is kept, as it is the cause.
        FRESULT r = f_close(&out_card);
        if (error.empty() && r != FR_OK)
            error = dst + ": " + result_text(r);
    } else if (fclose(out_host) != 0 && error.empty()) {
        error = dst + ": " + strerror(errno);
    }
    if (!error.empty())
        throw Error(error);
    // The bytes were added piece by piece; the file itself counts once it is complete.
    progress.add(1, 0);
}

// Throws when the path does not exist, on the card as on the host, so cmd_cp gets its error for a
// missing source from here.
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
        // A volume root is there already and cannot be created.
        if (card.volume_path(path).size() == 3)
            return;
        FRESULT r = f_mkdir(card.volume_path(path).c_str());
        // An existing name is accepted, so a copy can be merged into a tree that is partly there.
        if (r != FR_EXIST)
            check_result(r, path);
    } else {
        std::error_code ec;
        fs::create_directory(path, ec);
        if (ec)
            throw Error(path + ": " + ec.message());
    }
}

// Returns the names complete, so no card directory is held open while copy_tree goes down into
// them.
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

// Makes the target directory before going into it, as its files need it. An error stops the copy,
// and what was copied so far stays.
void copy_tree(CardImage& card, const std::string& src, const std::string& dst,
               tool::Progress& progress) {
    if (!is_dir(card, src)) {
        copy_file(card, src, dst, progress);
        return;
    }
    make_dir(card, dst);
    for (const std::string& name : list(card, src))
        copy_tree(card, join(src, name), join(dst, name), progress);
}

// Files and bytes a copy of `src` moves.
void totals(CardImage& card, const std::string& src, uint64_t& files, uint64_t& bytes) {
    if (CardImage::is_card_path(src)) {
        card_totals(card, src, files, bytes);
        return;
    }
    // The host calls here report through `ec` and do not throw: the totals serve the progress
    // line, and a file that cannot be read gives its error when it is copied.
    std::error_code ec;
    if (!fs::is_directory(src, ec)) {
        files++;
        bytes += fs::file_size(src, ec);
        return;
    }
    for (auto it = fs::recursive_directory_iterator(src, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_directory(ec)) {
            files++;
            bytes += it->file_size(ec);
        }
    }
}

// The target follows the usual rule of cp: `cp -r IMAGE tree /ext` writes /ext/tree, while a
// target that does not exist yet becomes the copy itself.
void cmd_cp(CardImage& card, const std::vector<std::string>& args, bool recursive) {
    if (args.size() != 3)
        usage_error("cp needs IMAGE, SRC and DST");
    std::string src = trimmed(args[1]), dst = trimmed(args[2]);
    if (!CardImage::is_card_path(src) && !CardImage::is_card_path(dst))
        usage_error("cp: neither " + src + " nor " + dst + " is on the card");
    // is_dir comes first so that a missing source is reported even without -r.
    if (is_dir(card, src) && !recursive)
        throw Error(src + ": is a directory (use cp -r)");
    // Into an existing directory: under the source's own name.
    if (exists(card, dst) && is_dir(card, dst))
        dst = join(dst, base_name(src));
    uint64_t files = 0, bytes = 0;
    totals(card, src, files, bytes);
    tool::Progress progress("cp", files, bytes);
    copy_tree(card, src, dst, progress);
}

// Handles the options that stand in place of a command, takes the flags out of the arguments,
// checks the paths, opens the image and calls the command. Once the command word and flags are
// gone, args[0] is the image, which the cmd_ functions rely on.
int run(std::vector<std::string> args) {
    // Help that was asked for goes to standard output with code 0; a call without arguments gets
    // the same text on standard error with code 2.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        fputs(tool::cli_help_text(card_cli()).c_str(), args.empty() ? stderr : stdout);
        return args.empty() ? ExitUsage : ExitOk;
    }
    if (args[0] == "--version") {
        fputs(tool::version_text("vastrel-card").c_str(), stdout);
        return ExitOk;
    }
    if (args[0] == "--completion") {
        fputs(tool::cli_bash_completion(card_cli()).c_str(), stdout);
        return ExitOk;
    }
    std::string command = args[0];
    args.erase(args.begin());
    // Accepted at any place among the arguments, and for any command, though it matters only for
    // those that write.
    const auto force_at = std::find(args.begin(), args.end(), "--force");
    const bool force = force_at != args.end();
    if (force)
        args.erase(force_at);
    bool json = false;
    // For other commands --json stays among the arguments and is treated as an ordinary one.
    if (command == "ls" || command == "check") {
        const auto at = std::find(args.begin(), args.end(), "--json");
        json = at != args.end();
        if (json) {
            args.erase(at);
            // Has to come before the command creates its Progress, so that JSON runs stay quiet on
            // a terminal.
            tool::Progress::set_enabled(false);
        }
    }
    bool recursive = false;
    // Unlike --force, -r counts only directly after the command.
    if ((command == "rm" || command == "cp") && !args.empty() && args[0] == "-r") {
        recursive = true;
        args.erase(args.begin());
    }
    if (args.empty())
        usage_error(command + " needs an IMAGE");

    // Handled before the image is opened below, since the file need not exist yet and create opens
    // it itself.
    if (command == "create") {
        if (args.size() != 3 || args[1] != "--size")
            usage_error("create needs IMAGE --size SIZE");
        const uint64_t size = parse_size(args[2]);
        // The files are the two volumes; the bytes, what formatting writes.
        tool::Progress progress("create", 2, 0, "volumes");
        CardImage::set_io_progress(&progress);
        try {
            CardImage::create(args[0], size);
        } catch (...) {
            // Cleared before the error leaves the block, because `progress` is destroyed on the
            // way.
            CardImage::set_io_progress(nullptr);
            throw;
        }
        CardImage::set_io_progress(nullptr);
        // Both volumes are counted together at the end, so the line closes with 2/2.
        progress.add(2, 0);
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

    // Stays open until the command returns; its destructor then writes out the last blocks and
    // unmounts.
    CardImage card(args[0]);
    // A write onto a damaged volume (say, clusters in use but free in its bitmap) would
    // overwrite what is there: the volume it changes is checked first.
    const bool writes = command == "mkdir" || command == "rm" ||
                        (command == "label" && args.size() == 3) ||
                        (command == "cp" && args.size() == 3 && CardImage::is_card_path(args[2]));
    if (writes && !force) {
        // For cp the target's volume is the one that changes; a source on the other volume is not
        // checked.
        const std::string root = (command == "cp" ? args[2] : args[1]).substr(0, 4);
        // Uses the already open image, so the volume stays mounted for the command that follows.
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
        cmd_ls(card, args, json);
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
        return cmd_check(card, args, json);
    else
        cmd_cp(card, args, recursive);
    return ExitOk;
}

}  // namespace

// Turns exceptions into a message and an exit code: Error brings its own, any other exception
// gives 1. Standard output is flushed first so that what was already printed comes before the
// message when both go to the same place.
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
