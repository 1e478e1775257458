/*
 * Assembles a package folder from its input files and puts such a folder on a card.
 * create_package() copies each input into the output folder, or rebuilds it in the case of the
 * resources, gathers the resulting names and the updater's CRC-32 in a manifest and writes that
 * manifest last. stage_package() copies a finished folder to /ext/NAME of a card directory or
 * image and adds the pointer and session files; the session text comes from the flags that
 * parse_parts() produces. One set of taken names passes through the create helpers, so two inputs
 * cannot land on the same file. A failure is thrown, and files already copied into the output
 * folder stay there.
 */
#include "package.h"

#include <filesystem>
#include <set>
#include <sstream>

#include <progress.h>
#include <toolbox/crc32.h>

#include "archive.h"
#include "card_image.h"
#include "dfu_build.h"
#include "media.h"
#include "pack_error.h"

namespace fs = std::filesystem;

namespace pack {

namespace {

using package::kManifestName;

// Passes on exactly the characters of the text, without a terminating null or an added line end.
// The pointer file depends on this.
void write_text(const fs::path& path, const std::string& text) {
    write_file(path.string(), std::vector<uint8_t>(text.begin(), text.end()));
}

// Bytes of a file, or of the regular files below a folder; 0 when it cannot be read.
uint64_t size_of(const std::string& path) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec))
        return fs::file_size(path, ec);
    // The result feeds progress totals only, so an error while walking the folder ends the loop
    // instead of throwing, and the sum so far is returned.
    uint64_t total = 0;
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec))
            total += it->file_size(ec);
    }
    return total;
}

// Copies a package folder onto a card directory, entry by entry so that progress shows.
void copy_tree(const fs::path& from, const fs::path& to, tool::Progress& progress) {
    std::error_code ec;
    fs::create_directories(to, ec);
    // The iterator yields a folder before its contents, so each subfolder has been created by the
    // time its files are copied.
    for (auto it = fs::recursive_directory_iterator(from, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Keeps the layout below `from`: with from = pkg, the entry pkg/a/b.bin goes to
        // `to`/a/b.bin.
        const fs::path target = to / fs::relative(it->path(), from, ec);
        if (ec)
            break;
        if (it->is_directory()) {
            fs::create_directories(target, ec);
        } else {
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
            if (!ec)
                progress.add(1, it->file_size(ec));
        }
        if (ec)
            throw Error(target.string(), "cannot be written: " + ec.message());
    }
    // Reached when the walk itself or the relative path failed, which is why the source is named
    // here and the target inside the loop.
    if (ec)
        throw Error(from.string(), "cannot be read: " + ec.message());
}

// Copies `input` into the package and returns its name there ("" for no input).
std::string add_file(const fs::path& out_dir, const std::string& input,
                     std::set<std::string>& names) {
    // An input that was not given becomes an empty name, which the manifest then carries for that
    // key.
    if (input.empty())
        return "";
    if (!fs::is_regular_file(input))
        throw Error(input, "is not a file");
    const std::string name = fs::path(input).filename().string();
    // The insert tests and claims the name in one step. Inputs are stored flat under their file
    // names, so a/fw.bin and b/fw.bin clash and the second one throws. The manifest's name is
    // reserved because that file is written last and would replace the input.
    if (name == kManifestName || !names.insert(name).second)
        throw Error(input, "its name '" + name + "' is already taken in the package");
    std::error_code ec;
    fs::copy_file(input, out_dir / name, fs::copy_options::overwrite_existing, ec);
    if (ec)
        throw Error((out_dir / name).string(), "cannot be written: " + ec.message());
    return name;
}

// Writes the resources archive (a plain ustar with its Manifest) from a folder or a tar, with
// the updater's card assets unless they are left out.
std::string add_resources(const fs::path& out_dir, const PackageInputs& in,
                          std::set<std::string>& names) {
    if (in.resources.empty())
        return "";
    // The name is fixed whatever the input is called, so it has to be claimed like the others:
    // another input that is itself named resources.tar is refused.
    const std::string name = "resources.tar";
    if (!names.insert(name).second)
        throw Error(in.resources, "its name '" + name + "' is already taken in the package");
    // no_assets wins over an assets folder given at the same time, and no tree is read then.
    const std::vector<TreeEntry> assets =
        in.no_assets ? std::vector<TreeEntry>()
                     : read_tree(in.assets.empty() ? default_card_assets_dir() : in.assets);
    write_resources_archive(in.resources, (out_dir / name).string(), assets);
    return name;
}

}  // namespace

void create_package(const std::string& out_dir, const PackageInputs& in) {
    if (in.updater.empty())
        throw Error(out_dir, "a package needs the updater image (--updater)");
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec)
        throw Error(out_dir, "cannot be created: " + ec.message());
    std::set<std::string> names;
    uint64_t files = 0, bytes = 0;
    // The totals must be known before the first copy, so the inputs are measured in a pass of
    // their own. Empty paths are inputs that were not given and count for nothing.
    for (const std::string* input :
         {&in.updater, &in.resources, &in.sil_fw, &in.sil_radio_fw, &in.dfu}) {
        if (!input->empty()) {
            files++;
            bytes += size_of(*input);
        }
    }
    tool::Progress progress("create", files, bytes);
    // Each input counts once it is in the package.
    auto counted = [&](const std::string& input, std::string name) {
        // `name` is the result of add_file() or add_resources(), which has run before this body
        // starts. A copy that throws is therefore never counted.
        if (!input.empty())
            progress.add(1, size_of(input));
        return name;
    };
    const std::vector<uint8_t> updater = read_file(in.updater);
    package::Manifest manifest;
    manifest.target = in.target;
    // The checksum starts from 0 and covers the whole input file as read above, not the copy in
    // the package.
    manifest.updater_stage_crc32 = crc32_calc_buffer(0, updater.data(), updater.size());
    manifest.updater_stage = counted(in.updater, add_file(out_dir, in.updater, names));
    manifest.updater_resources = counted(in.resources, add_resources(out_dir, in, names));
    manifest.updater_sil_fw = counted(in.sil_fw, add_file(out_dir, in.sil_fw, names));
    manifest.updater_sil_radio_fw =
        counted(in.sil_radio_fw, add_file(out_dir, in.sil_radio_fw, names));
    manifest.updater_dfu = counted(in.dfu, add_file(out_dir, in.dfu, names));
    manifest.update_name = in.name;
    manifest.security_flags = in.security_flags;
    const std::string json = package::manifest_json(manifest);
    // Written after all the copies, because stage_package() recognises a package folder by this
    // file. A first run that fails earlier leaves a folder that cannot be staged.
    write_text(fs::path(out_dir) / kManifestName, json);
}

SessionParts parse_parts(const std::string& list) {
    if (list == "all")
        return {};
    // Starts with nothing selected and lets each item switch its part on, so repeats do no harm.
    // Items are not trimmed: "firmware,radio" selects two parts, while "firmware, radio" throws on
    // " radio". An empty list returns with no part selected.
    SessionParts parts{false, false, false, false};
    std::istringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item == "firmware")
            parts.firmware = true;
        else if (item == "917")
            parts.sil_fw = true;
        else if (item == "radio")
            parts.sil_radio_fw = true;
        else if (item == "resources")
            parts.resources = true;
        else
            throw Error("--parts", "unknown part '" + item +
                                       "' (expected firmware, 917, radio, resources or all)");
    }
    return parts;
}

// The checks on package, card and name come before the first write, so bad arguments leave the
// card as it was.
void stage_package(const std::string& package_dir, const std::string& card, const std::string& name,
                   const SessionParts& parts) {
    if (!fs::is_regular_file(fs::path(package_dir) / kManifestName))
        throw Error(package_dir, "is not a package folder (no manifest.json)");
    const bool image = fs::is_regular_file(card);
    if (!image && !fs::is_directory(card))
        throw Error(card, "is neither a card directory nor a card image");
    // The name must be one plain path component. In a card directory the target folder is deleted
    // before copying, and an empty name would make that target ext/ itself, ".." the card's root.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." ||
        name == "..")
        throw Error(name, "is not a folder name");
    const std::string pointer = package::pointer_text(name);
    if (pointer.size() > 255)
        throw Error(name, "is too long: the pointer file holds at most 255 bytes");
    const std::string session = package::session_json(parts);
    uint64_t files = 0;
    {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(package_dir, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            files += it->is_regular_file(ec) ? 1 : 0;
    }
    // The two extra files are the pointer and the session.
    tool::Progress progress("stage", files + 2,
                            size_of(package_dir) + pointer.size() + session.size());
    if (image) {
        // An entry is the card path, whether it is a folder, the host file to copy from, and text
        // to write directly. The package's own folder comes first so that it precedes its
        // contents.
        std::vector<CardEntry> entries{{"/ext/" + name, true, "", ""}};
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(package_dir, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // generic_string() gives forward slashes on each host, as the card paths need.
            const std::string relative = fs::relative(it->path(), package_dir).generic_string();
            entries.push_back({"/ext/" + name + "/" + relative, it->is_directory(),
                               it->is_directory() ? "" : it->path().string(), ""});
        }
        if (ec)
            throw Error(package_dir, "cannot be read: " + ec.message());
        // The device takes the pointer verbatim: no line end.
        entries.push_back({std::string("/ext/") + package::kPointerFile, false, "", pointer});
        entries.push_back({std::string("/ext/") + package::kSessionFile, false, "", session});
        write_card_image(card, "/ext/" + name, entries, &progress);
        return;
    }
    const fs::path ext = fs::path(card) / "ext";
    std::error_code ec;
    fs::create_directories(ext, ec);
    fs::create_directories(fs::path(card) / "bkp", ec);
    const fs::path target = ext / name;
    // Removes an earlier package of the same name, so that files missing from the new one do not
    // linger beside it.
    fs::remove_all(target, ec);
    copy_tree(package_dir, target, progress);
    // Follows the copy, so an interrupted run does not leave a new pointer to a half-filled
    // folder.
    write_text(ext / package::kPointerFile, pointer);
    write_text(ext / package::kSessionFile, session);
    progress.add(2, pointer.size() + session.size());
}

}  // namespace pack
