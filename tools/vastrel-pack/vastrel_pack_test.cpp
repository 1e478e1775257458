/*
 * Checks packing, staging, verifying and extracting in two ways: by calling the functions in
 * process, where refusals arrive as Error, and by running the built tool in a shell, where they
 * arrive as exit codes and text. Contents come from a formula, so expected data is computed again
 * instead of stored. Card tests build a package, stage it onto a second temporary directory,
 * damage it there in the failure cases and then verify. The tool's exit codes here are 0 for
 * success, 1 for a failed verification, 2 for bad arguments and 3 for inputs it refuses.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <toolbox/crc32.h>

#include "archive.h"
#include "bat_cal.h"
#include "dfu_build.h"
#include "pack_error.h"
#include "package.h"
#include "verify.h"

namespace fs = std::filesystem;
using namespace pack;

namespace {

// Owns a fresh directory and removes it with its contents at the end of the scope, also when a
// fatal assertion returns early. The destructor deletes by path, so tests hand on the path and
// keep the object itself in one place.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/vastrel_pack_test_XXXXXX";
        root_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(root_); }
    fs::path operator/(const std::string& name) const { return root_ / name; }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// The pattern depends on position and seed: bytes(4, 1) is 1, 14, 27, 40. As 13 is odd it repeats
// only after 256 bytes, so small shifts show up, and two different seeds differ at every position.
std::vector<uint8_t> bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<uint8_t>(i * 13 + seed);
    return data;
}

void put(const fs::path& path, const std::vector<uint8_t>& data) {
    fs::create_directories(path.parent_path());
    write_file(path.string(), data);
}

void put(const fs::path& path, const std::string& text) {
    put(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string read_text(const fs::path& path) {
    const std::vector<uint8_t> data = read_file(path.string());
    return std::string(data.begin(), data.end());
}

// Runs a shell command; its exit status and standard output.
std::pair<int, std::string> run(const std::string& command) {
    // The redirection ends up at the end of the command, so in a pipeline or an && list it covers
    // the last program only. Error text lands in the same string as normal output, where tests
    // look for messages.
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    return {WEXITSTATUS(status), out};
}

// The shell's own lookup decides, and its exit status is the answer. Tests use it to leave out
// checks by programs that are not installed.
bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null").c_str()) == 0;
}

// The first record sets the upper address half to 0x0800. The data at 0x0000 (four bytes) and
// 0x0004 (two bytes) touch, so they become one segment of six. The type 02 record gives 0x1000,
// shifted left by four to the base 0x10000 of the second segment. The type 05 start address adds
// no data.
TEST(IntelHex, RecordsWithExtendedAddresses) {
    const std::string hex =
        ":020000040800F2\n"
        ":0400000001020304F2\n"
        ":02000400AABB95\n"
        ":020000021000EC\n"
        ":01000000FF00\n"
        ":0400000508000000EF\n"
        ":00000001FF\n";
    const std::vector<Segment> s = parse_intel_hex("a.hex", hex);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].address, 0x08000000u);
    EXPECT_EQ(s[0].data, (std::vector<uint8_t>{1, 2, 3, 4, 0xAA, 0xBB}));
    EXPECT_EQ(s[1].address, 0x00010000u);
    EXPECT_EQ(s[1].data, (std::vector<uint8_t>{0xFF}));
}

// Each text breaks one rule. The first record's bytes sum to 0x0E, which needs checksum F2, not
// F3; the second announces four data bytes and has three. A missing end record belongs to no line,
// so that message names just the file.
TEST(IntelHex, BrokenFilesNameTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {":0400000001020304F3\n:00000001FF\n", "a.hex: line 1: checksum mismatch"},
        {":04000000010203F2\n", "a.hex: line 1: record length"},
        {"0400000001020304F2\n", "a.hex: line 1: a record must start with ':'"},
        {":0400000001020304F2\n", "a.hex: no end-of-file record"},
        {":00000001FF\n:00000001FF\n", "a.hex: line 2: data after the end-of-file record"},
        {":0000000GFF\n", "a.hex: line 1: not a hex digit"},
    };
    for (const auto& [text, message] : cases) {
        try {
            parse_intel_hex("a.hex", text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

// A little ELF32 file with the given load segments (and one that is not loaded).
std::vector<uint8_t> make_elf(const std::vector<Segment>& segments) {
    // The layout is the 52-byte header, a 32-byte program header per segment plus one for the
    // note, then the data: two segments put it at 52 + 96 = 148. Fields not set below stay zero,
    // the segments' memory sizes among them.
    std::vector<uint8_t> out(52, 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), out.begin());
    auto set16 = [&](size_t at, uint16_t v) { memcpy(&out[at], &v, 2); };
    auto set32 = [&](size_t at, uint32_t v) { memcpy(&out[at], &v, 4); };
    set16(16, 2);   // executable
    set16(18, 40);  // ARM
    set32(28, 52);  // program headers follow the header
    set16(42, 32);
    set16(44, static_cast<uint16_t>(segments.size() + 1));
    size_t data_at = 52 + 32 * (segments.size() + 1);
    std::vector<uint8_t> data;
    out.resize(data_at, 0);
    // The pass after the last segment writes the note, so segments[i] may be read only while note
    // is false.
    for (size_t i = 0; i <= segments.size(); i++) {
        const size_t ph = 52 + 32 * i;
        const bool note = i == segments.size();
        set32(ph, note ? 4 : 1);  // PT_NOTE, PT_LOAD
        // data does not yet hold this segment's bytes, so its size is the segment's offset within
        // the data area.
        set32(ph + 4, static_cast<uint32_t>(data_at + data.size()));
        set32(ph + 8, note ? 0 : 0x20000000);  // the run address differs from the load address
        set32(ph + 12, note ? 0 : segments[i].address);
        set32(ph + 16, note ? 4 : static_cast<uint32_t>(segments[i].data.size()));
        if (note)
            data.insert(data.end(), 4, 0x55);
        else
            data.insert(data.end(), segments[i].data.begin(), segments[i].data.end());
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Each load segment has 0x20000000 as its virtual address, so a parser taking that field would
// fail here. Two segments must come back from three program headers, the note being left out.
TEST(Elf, LoadSegmentsAtTheirLoadAddresses) {
    const std::vector<Segment> in = {{0x08000000, bytes(300, 1)}, {0x08004000, bytes(5, 2)}};
    const std::vector<Segment> out = parse_elf("a.elf", make_elf(in));
    ASSERT_EQ(out.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(out[i].address, in[i].address);
        EXPECT_EQ(out[i].data, in[i].data);
    }
    std::vector<uint8_t> truncated = make_elf(in);
    // The data area is 300 + 5 + 4 bytes. Cutting ten takes the note, the second segment and the
    // last byte of the first, so both load segments run past the end.
    truncated.resize(truncated.size() - 10);
    EXPECT_THROW(parse_elf("a.elf", truncated), Error);
    EXPECT_THROW(parse_elf("a.elf", bytes(100, 0)), Error);
}

// An element's start is rounded down to a page of 0x2000 bytes and gaps are filled with 0xFF. The
// input is deliberately out of address order. The ranges at 0x08000100 and 0x08000200 share a page
// and give one element of 0x200 + 2 = 0x202 bytes.
TEST(Elements, RangesSharingAPageMergeAndStartsAreAligned) {
    const std::vector<Segment> e = make_elements({{0x08008100, bytes(4, 5)},
                                                  {0x08004010, bytes(16, 3)},
                                                  {0x08000100, bytes(4, 1)},
                                                  {0x08000200, bytes(2, 2)},
                                                  {0x08007FF0, bytes(32, 4)}});
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].address, 0x08000000u);
    ASSERT_EQ(e[0].data.size(), 0x202u);
    EXPECT_EQ(e[0].data[0], 0xFF) << "the page's start is erased";
    EXPECT_EQ(e[0].data[0x100], bytes(4, 1)[0]);
    EXPECT_EQ(e[0].data[0x104], 0xFF) << "so is the gap";
    EXPECT_EQ(e[0].data[0x201], bytes(2, 2)[1]);
    EXPECT_EQ(e[1].address, 0x08004000u);
    EXPECT_EQ(e[1].data.size(), 0x20u);
    // A range running into the next page takes the range that starts in that page along.
    EXPECT_EQ(e[2].address, 0x08006000u);
    // The range at 0x08007FF0 ends at 0x08008010, in the page where 0x08008100 lies. The joined
    // element spans 0x08006000 to 0x08008104, with the two ranges at offsets 0x1FF0 and 0x2100.
    ASSERT_EQ(e[2].data.size(), 0x2104u);
    EXPECT_EQ(e[2].data[0x1FF0], bytes(32, 4)[0]);
    EXPECT_EQ(e[2].data[0x2100], bytes(4, 5)[0]);
    // Both ranges claim 0x08000004 to 0x08000007; an overlap is refused, not settled in favour of
    // one.
    EXPECT_THROW(make_elements({{0x08000000, bytes(8, 0)}, {0x08000004, bytes(8, 0)}}), Error);
    // Ranges that touch at a page boundary are one contiguous range.
    const std::vector<Segment> touching =
        make_elements({{0x0800A000, bytes(0x2000, 1)}, {0x0800C000, bytes(1, 2)}});
    ASSERT_EQ(touching.size(), 1u);
    EXPECT_EQ(touching[0].data.size(), 0x2001u);
}

// A raw binary needs its address after @, while the hex and ELF files carry their own. The hex
// data sits at 0x08010010, so its element starts at 0x08010000 with 16 bytes of fill and 4 of
// data, the size of 20 expected below.
TEST(DfuCommand, PeersAcceptTheFileAndTheReaderWalksIt) {
    TempDir dir;
    put(dir / "a.bin", bytes(20000, 1));
    put(dir / "b.hex", ":020000040801F1\n:0400100001020304E2\n:00000001FF\n");
    put(dir / "c.elf", make_elf({{0x08040000, bytes(10, 5)}}));
    const auto [status, out] =
        run(std::string(VASTREL_PACK_PATH) + " dfu " + (dir / "fw.dfu").string() + " " +
            (dir / "a.bin").string() + "@0x08000000 " + (dir / "b.hex").string() + " " +
            (dir / "c.elf").string());
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("3 element(s)"), std::string::npos) << out;
    if (have("dfu-suffix")) {
        const auto [rc, text] = run("dfu-suffix -c " + (dir / "fw.dfu").string());
        EXPECT_EQ(rc, 0) << text;
        EXPECT_NE(text.find("Vendor ID:\t0x0483"), std::string::npos) << text;
        EXPECT_NE(text.find("Product ID:\t0xDF11"), std::string::npos) << text;
    }
    if (have("dfuse-pack")) {
        const auto [rc, text] = run("dfuse-pack -d " + (dir / "fw.dfu").string());
        EXPECT_EQ(rc, 0) << text;
        EXPECT_NE(text.find("address: 0x08010000, size: 20"), std::string::npos) << text;
        // It dumps each element: the raw binary comes back byte for byte.
        EXPECT_EQ(read_file((dir / "fw.dfu.target0.image0.bin").string()), bytes(20000, 1));
    }
    const std::vector<uint8_t> file = read_file((dir / "fw.dfu").string());
    // The suffix stores the CRC without its final inversion. Running the CRC on over the stored
    // value therefore brings the register to zero, and the last inversion turns that into
    // 0xFFFFFFFF whatever the contents.
    EXPECT_EQ(crc32_calc_buffer(0, file.data(), file.size()), 0xFFFFFFFFu);
}

TEST(DfuCommand, ErrorsNameTheInput) {
    TempDir dir;
    put(dir / "x.txt", "hello");
    // x.txt holds five bytes and the end address shown is inclusive, so 0x20000000 reaches
    // 0x20000004. The start shown is rounded down to its page: 0x07FFFFFC is reported as
    // 0x07FFE000. Data at 0x081FFFFC passes the flash end by a single byte.
    const std::pair<std::string, std::string> cases[] = {
        {(dir / "x.txt").string(), "x.txt: neither Intel HEX nor ELF"},
        {(dir / "missing.bin").string() + "@0x08000000", "missing.bin: cannot be read"},
        {(dir / "x.txt").string() + "@0x8zz", "bad address '0x8zz'"},
        // Outside the flash the firmware stage programs: it would skip them and write nothing.
        {(dir / "x.txt").string() + "@0x20000000",
         "data at 0x20000000-0x20000004 lies outside the flash the updater writes "
         "(0x08000000-0x081FFFFF)"},
        {(dir / "x.txt").string() + "@0x07FFFFFC", "data at 0x07FFE000-0x08000000 lies outside"},
        {(dir / "x.txt").string() + "@0x081FFFFC", "data at 0x081FE000-0x08200000 lies outside"},
    };
    for (const auto& [input, message] : cases) {
        const auto [status, out] =
            run(std::string(VASTREL_PACK_PATH) + " dfu " + (dir / "o.dfu").string() + " " + input);
        EXPECT_EQ(status, 3) << out;
        EXPECT_NE(out.find(message), std::string::npos) << out;
    }
    EXPECT_EQ(run(std::string(VASTREL_PACK_PATH) + " dfu").first, 2);
    EXPECT_EQ(run(std::string(VASTREL_PACK_PATH) + " bogus").first, 2);
    const auto [rc, help] = run(std::string(VASTREL_PACK_PATH) + " --help");
    EXPECT_EQ(rc, 0);
    EXPECT_NE(help.find("Exit codes:"), std::string::npos);
}

// A complete package: firmware (a DfuSe file of `dfu_data` at the flash base), both
// co-processor images, resources and the updater image.
struct Package {
    TempDir dir;
    fs::path root() const { return dir / "pkg"; }

    explicit Package(size_t dfu_data = 100, uint32_t dfu_address = 0x08000000) {
        put(dir / "in/updater.bin", bytes(3000, 7));
        // The default address is a page start, so no fill is added and the element holds exactly
        // dfu_data bytes. With 100 of them the file has 11 + 274 + 8 + 100 + 16 = 409 bytes.
        put(dir / "in/fw.dfu", make_dfuse(make_elements({{dfu_address, bytes(dfu_data, 9)}})));
        put(dir / "in/sil.rps", bytes(50, 1));
        put(dir / "in/radio.rps", bytes(60, 2));
        put(dir / "in/res/fonts/big.bin", bytes(70, 3));
        put(dir / "in/res/readme.txt", "resources");
        PackageInputs in;
        in.updater = (dir / "in/updater.bin").string();
        in.dfu = (dir / "in/fw.dfu").string();
        in.sil_fw = (dir / "in/sil.rps").string();
        in.sil_radio_fw = (dir / "in/radio.rps").string();
        in.resources = (dir / "in/res").string();
        in.name = "test update";
        in.target = VASTREL_PACK_HW_TARGET;
        create_package(root().string(), in);
    }
};

// The keys are matched as text, with a tab after the colon, so the writer's formatting counts too.
// The CRC is computed again from the same generated bytes and expected in decimal.
TEST(Create, ManifestHoldsEveryKeyAndTheUpdaterCrc) {
    Package p;
    const std::string json = read_text(p.root() / "manifest.json");
    const std::vector<uint8_t> updater = bytes(3000, 7);
    const uint32_t crc = crc32_calc_buffer(0, updater.data(), updater.size());
    for (const std::string& key : std::vector<std::string>{
             "\"version\":\t1", "\"target\":\t" + std::to_string(VASTREL_PACK_HW_TARGET),
             "\"updater_stage_crc32\":\t" + std::to_string(crc),
             "\"updater_stage\":\t\"updater.bin\"", "\"updater_resources\":\t\"resources.tar\"",
             "\"updater_sil_fw\":\t\"sil.rps\"", "\"updater_sil_radio_fw\":\t\"radio.rps\"",
             "\"updater_dfu\":\t\"fw.dfu\"", "\"update_name\":\t\"test update\"",
             "\"security_flags\":\t0"})
        EXPECT_NE(json.find(key), std::string::npos) << key << "\n" << json;
    EXPECT_TRUE(fs::exists(p.root() / "resources.tar"));
}

// Asking for two of the four parts shows both flag values in the session file. The pointer holds a
// path starting at /ext, not the card's path on the host.
TEST(Stage, WritesPointerAndSessionFiles) {
    Package p;
    TempDir card;
    stage_package(p.root().string(), card.root().string(), "v2", parse_parts("firmware,radio"));
    EXPECT_EQ(read_text(card / "ext/.sys_update.txt"), "/ext/v2/manifest.json");
    const std::string session = read_text(card / "ext/.update_session.json");
    EXPECT_NE(session.find("\"do_update_u5_firmware\": true"), std::string::npos) << session;
    EXPECT_NE(session.find("\"do_update_917_firmware\": false"), std::string::npos) << session;
    EXPECT_NE(session.find("\"do_update_917_radio_stack\": true"), std::string::npos) << session;
    EXPECT_NE(session.find("\"do_update_resources\": false"), std::string::npos) << session;
    EXPECT_TRUE(fs::exists(card / "ext/v2/fw.dfu"));
    EXPECT_TRUE(fs::is_directory(card / "bkp"));
    EXPECT_THROW(parse_parts("firmware,wifi"), Error);
    EXPECT_THROW(stage_package(p.root().string(), card.root().string(), "../x", {}), Error);
}

// An empty part list stands for all four parts. The whole warning list is compared, so one
// additional warning from any stage fails the test.
TEST(Verify, GoodPackageWouldInstall) {
    Package p;
    TempDir card;
    stage_package(p.root().string(), card.root().string(), "u", {});
    const VerifyResult r = verify_card(card.root().string());
    EXPECT_TRUE(r.ok) << r.status << "\n" << r.log;
    EXPECT_EQ(r.parts.size(), 4u);
    // A fresh card has no resource set to remove.
    EXPECT_EQ(r.warnings, std::vector<std::string>{"[W][UpdExecTask] No existing manifest"})
        << r.log;
}

TEST(Verify, ElementOutsideFlashIsSkippedWithTheWarningAndTheRestCounted) {
    Package p;
    // make_dfuse gets the segments directly, and the second lies outside the flash. The CRC in the
    // manifest is that of the updater image, so replacing the DFU file does not upset the manifest
    // check.
    write_file((p.root() / "fw.dfu").string(),
               make_dfuse({{0x08000000, bytes(100, 9)}, {0x20000000, bytes(100, 8)}}));
    TempDir card;
    stage_package(p.root().string(), card.root().string(), "u", {});
    const VerifyResult r = verify_card(card.root().string());
    // One element in the flash is enough for success; in the NoElementInFlash case the outside
    // address stands alone and verification fails. The byte count leaves the skipped element out.
    EXPECT_TRUE(r.ok) << r.status;
    EXPECT_EQ(r.elements_written, 1u);
    EXPECT_EQ(r.elements_skipped, 1u);
    EXPECT_EQ(r.bytes_written, 100u);
    // Once in the write pass and once in the compare pass.
    std::vector<std::string> skipped = r.warnings;
    std::erase_if(skipped, [](const std::string& w) { return w.find("DfuFile") == w.npos; });
    ASSERT_EQ(skipped.size(), 2u) << r.log;
    for (const std::string& warning : skipped)
        EXPECT_NE(warning.find("[W][DfuFile] Update task address callback failed for element "
                               "at 0x20000000, size 100, skipping"),
                  std::string::npos)
            << warning;
}

// A way to damage a staged card and the status it must lead to: message, line break, code. spoil
// runs after a good package was staged, so it is the verifier that meets the damage. The name also
// becomes the generated test's name, so it must be unique and of letters and digits.
struct FailCase {
    const char* name;
    std::function<void(const fs::path& card)> spoil;
    const char* status;
    size_t dfu_data = 100;
};

// GoogleTest finds this through the argument's type; without it a failing case would be printed as
// raw bytes.
void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class VerifyFailure : public testing::TestWithParam<FailCase> {};

TEST_P(VerifyFailure, ShowsTheDeviceMessageAndCode) {
    const FailCase& c = GetParam();
    Package p(c.dfu_data);
    TempDir card;
    stage_package(p.root().string(), card.root().string(), "u", {});
    c.spoil(card.root());
    const VerifyResult r = verify_card(card.root().string());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, c.status) << r.log;
}

// One changed bit is enough for a CRC-32 mismatch. The offset must lie within the file: the cases
// use 10 in a 3000-byte image and 300 in DFU files of 512 and 1000 bytes.
void flip_byte(const fs::path& path, size_t at) {
    std::vector<uint8_t> data = read_file(path.string());
    data[at] ^= 0x01;
    write_file(path.string(), data);
}

// Changes the first match. If the text is absent, find gives npos and replace throws, so a changed
// manifest format fails the test instead of leaving the file as it was.
void replace_in(const fs::path& path, const std::string& from, const std::string& to) {
    std::string text = read_text(path);
    text.replace(text.find(from), from.size(), to);
    put(path, text);
}

// 11 + 274 + 8 + 203 + 16 bytes: the CRC pass reports 100 percent before it fails.
constexpr size_t kDfuDataFor512 = 203;

// Element data starts at 11 + 274 + 8 = 293, so flipping byte 300 leaves the DFU headers intact
// and only the CRC tells. With 691 data bytes the file has 1000 bytes, of which one 512-byte block
// is 51 percent, the second number in that case's code. The archive cut to 700 bytes keeps one
// whole 512-byte block and part of the next.
INSTANTIATE_TEST_SUITE_P(
    Packages, VerifyFailure,
    testing::Values(
        FailCase{"NoPointer", [](const fs::path& c) { fs::remove(c / "ext/.sys_update.txt"); },
                 "Manifest pointer error\n#[1-15]"},
        FailCase{"UpdaterImageChanged",
                 [](const fs::path& c) { flip_byte(c / "ext/u/updater.bin", 10); },
                 "Manifest load error\n#[1-25]"},
        FailCase{"OtherTarget",
                 [](const fs::path& c) {
                     replace_in(c / "ext/u/manifest.json",
                                "\"target\":\t" + std::to_string(VASTREL_PACK_HW_TARGET),
                                "\"target\":\t250");
                 },
                 "Manifest load error\n#[1-25]"},
        FailCase{"DfuMissing", [](const fs::path& c) { fs::remove(c / "ext/u/fw.dfu"); },
                 "No DFU file\n#[1-55]"},
        FailCase{"CoprocessorFirmwareMissing",
                 [](const fs::path& c) { fs::remove(c / "ext/u/sil.rps"); },
                 "No 917 FW file\n#[1-65]"},
        FailCase{"RadioMissing", [](const fs::path& c) { fs::remove(c / "ext/u/radio.rps"); },
                 "No NWP FW file\n#[1-75]"},
        FailCase{"ResourcesMissing",
                 [](const fs::path& c) { fs::remove(c / "ext/u/resources.tar"); },
                 "No Resources file\n#[1-90]"},
        FailCase{"ResourcesArchiveCut",
                 [](const fs::path& c) { fs::resize_file(c / "ext/u/resources.tar", 700); },
                 "SD unpack error\n#[11-73]"},
        FailCase{"DfuCrcAtFullBlocks",
                 [](const fs::path& c) { flip_byte(c / "ext/u/fw.dfu", 300); },
                 "DFU file CRC mismatch\n#[2-100]", kDfuDataFor512},
        FailCase{"DfuCrcMidFile", [](const fs::path& c) { flip_byte(c / "ext/u/fw.dfu", 300); },
                 "DFU file read error\n#[2-51]", 691},
        FailCase{"DfuOtherVendor",
                 [](const fs::path& c) {
                     // Vendor 0x0484 with the CRC recomputed.
                     const fs::path f = c / "ext/u/fw.dfu";
                     std::vector<uint8_t> d = read_file(f.string());
                     // The vendor id is at offset 4 of the 16-byte suffix, low byte first, so this
                     // turns 0x0483 into 0x0484.
                     d[d.size() - 12] = 0x84;
                     // The CRC covers everything but its own four bytes. Without renewing it the
                     // case would fail on the changed byte and show nothing about the vendor; the
                     // expected status is the same for both.
                     const uint32_t crc = ~crc32_calc_buffer(0, d.data(), d.size() - 4);
                     memcpy(&d[d.size() - 4], &crc, 4);
                     write_file(f.string(), d);
                 },
                 "DFU file CRC mismatch\n#[2-100]", kDfuDataFor512},
        FailCase{"NoElementInFlash",
                 [](const fs::path& c) {
                     write_file((c / "ext/u/fw.dfu").string(),
                                make_dfuse({{0x20000000, bytes(100, 8)}}));
                 },
                 "Flash write error\n#[3-0]"},
        FailCase{"ElementInSecondBank",
                 [](const fs::path& c) {
                     const fs::path f = c / "ext/u/fw.dfu";
                     std::vector<uint8_t> d = read_file(f.string());
                     const uint32_t address = 0x08200000;
                     // Offset 285, behind the file prefix and the target prefix, holds the
                     // element's address. The new value is the first one past 0x081FFFFF, and the
                     // CRC is renewed so that the file gets as far as the write stage.
                     memcpy(&d[11 + 274], &address, 4);
                     const uint32_t crc = ~crc32_calc_buffer(0, d.data(), d.size() - 4);
                     memcpy(&d[d.size() - 4], &crc, 4);
                     write_file(f.string(), d);
                 },
                 "Flash write error\n#[3-0]"}),
    [](const testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

// A ustar archive of regular files, names taken as they are.
std::string ustar(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string out;
    for (const auto& [name, data] : files) {
        // Unused fields stay zero. replace swaps as many characters as it inserts, so the block
        // keeps its 512 bytes; a name must fit in the first 100, where the mode field begins.
        std::string header(512, '\0');
        header.replace(0, name.size(), name);
        // Numbers are octal text padded with zeros, one digit fewer than the field is wide, which
        // leaves room for the zero snprintf adds.
        snprintf(&header[100], 8, "%07o", 0644);
        snprintf(&header[108], 8, "%07o", 0);
        snprintf(&header[116], 8, "%07o", 0);
        snprintf(&header[124], 12, "%011o", static_cast<unsigned>(data.size()));
        snprintf(&header[136], 12, "%011o", 0);
        header[156] = '0';
        // The literal is split because \000 would be read as one octal escape, while the magic
        // needs a zero byte and then two digit characters.
        memcpy(&header[257],
               "ustar\0"
               "00",
               8);
        // The checksum is defined with its own field counted as eight spaces, so they must be in
        // place before the loop.
        header.replace(148, 8, 8, ' ');
        unsigned sum = 0;
        for (unsigned char c : header)
            sum += c;
        // Six digits are enough, as 512 bytes of 255 sum to 377000 octal. The added zero comes
        // seventh and the eighth byte keeps its space.
        snprintf(&header[148], 8, "%06o", sum);
        // Data is padded to a full block: one byte gets 511 zeros, and the outer % 512 gives none
        // when the size is already a multiple.
        out += header + data + std::string((512 - data.size() % 512) % 512, '\0');
    }
    return out + std::string(1024, '\0');
}

// Entries the card cannot hold fail the device's extraction; verify extracts as it does, on
// a copy of the card, so that it shows the same failure and leaves the card as it was.
TEST(Verify, ResourcesTheCardCannotHoldFailAsOnTheDevice) {
    // The archives are written straight over the staged resources.tar, past the packer. In the
    // last case the file d stands where d/f needs a folder.
    const std::vector<std::pair<const char*, std::vector<std::pair<std::string, std::string>>>>
        cases = {
            {"colon", {{"a:b", "x"}}},
            {"control character", {{"a\x01b", "x"}}},
            {"empty name", {{"", "x"}}},
            {"file, then a folder of that name", {{"d", "x"}, {"d/f", "y"}}},
        };
    Package p;
    for (const auto& [name, files] : cases) {
        TempDir card;
        stage_package(p.root().string(), card.root().string(), "u", parse_parts("resources"));
        put(card / "ext/u/resources.tar", ustar(files));
        const VerifyResult r = verify_card(card.root().string());
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.status.rfind("SD unpack error\n#[11-", 0), 0u) << name << ": " << r.status;
        EXPECT_FALSE(fs::exists(card / "ext/d")) << name;
    }
    // The counterpart: plain names from the same helper install, so the failures above come from
    // the entries and not from the header layout. It also shows that d needs no entry of its own.
    TempDir card;
    stage_package(p.root().string(), card.root().string(), "u", parse_parts("resources"));
    put(card / "ext/u/resources.tar", ustar({{"d/f", "y"}, {"e", "z"}}));
    const VerifyResult r = verify_card(card.root().string());
    EXPECT_TRUE(r.ok) << r.status << r.log;
    EXPECT_FALSE(fs::exists(card / "ext/d/f"));
}

TEST(VerifyCommand, PackageFolderAndCardAndParts) {
    Package p;
    // The gap fails a check of the whole package but not one limited to other parts, nor staging
    // of the resources alone. The last verify names no parts; they come from the card.
    fs::remove(p.root() / "sil.rps");
    const std::string tool = VASTREL_PACK_PATH;
    const auto [failed, out] = run(tool + " verify " + p.root().string());
    EXPECT_EQ(failed, 1) << out;
    EXPECT_NE(out.find("FAILED: No 917 FW file\n#[1-65]"), std::string::npos) << out;
    const auto [ok, out2] = run(tool + " verify " + p.root().string() + " --parts firmware,radio");
    EXPECT_EQ(ok, 0) << out2;
    EXPECT_NE(out2.find("parts: firmware, 917 radio stack"), std::string::npos) << out2;
    TempDir card;
    EXPECT_EQ(run(tool + " stage " + p.root().string() + " " + card.root().string() +
                  " --parts resources")
                  .first,
              0);
    const auto [staged, out3] = run(tool + " verify --card " + card.root().string());
    EXPECT_EQ(staged, 0) << out3;
    EXPECT_NE(out3.find("parts: resources"), std::string::npos) << out3;
    EXPECT_EQ(run(tool + " verify " + (card / "nothing").string()).first, 3);
}

}  // namespace

namespace {

#ifdef VASTREL_CARD_PATH
// Stages and verifies on an image file in place of a directory. The card tool creates the image,
// reads the files back and checks it, so the packer is not the only judge. A second stage under
// the same name must be refused.
TEST(CardImage, StagedImageVerifiesAndHoldsTheFiles) {
    Package p;
    const std::string tool = VASTREL_PACK_PATH;
    const std::string card_tool = VASTREL_CARD_PATH;
    const std::string image = (p.dir / "card.img").string();
    ASSERT_EQ(run(card_tool + " create " + image + " --size 300M").first, 0);
    const auto [staged, out] =
        run(tool + " stage " + p.root().string() + " " + image + " --name v3 --parts firmware");
    ASSERT_EQ(staged, 0) << out;
    const auto [pointer_rc, pointer] = run(card_tool + " cat " + image + " /ext/.sys_update.txt");
    EXPECT_EQ(pointer, "/ext/v3/manifest.json");
    const auto [dfu_rc, dfu] = run(card_tool + " cat " + image + " /ext/v3/fw.dfu");
    const std::vector<uint8_t> expected = read_file((p.root() / "fw.dfu").string());
    EXPECT_EQ(dfu, std::string(expected.begin(), expected.end()));
    const auto [checked, report] = run(card_tool + " check " + image);
    EXPECT_EQ(checked, 0) << report;
    const auto [verified, out2] = run(tool + " verify --card " + image);
    EXPECT_EQ(verified, 0) << out2;
    EXPECT_NE(out2.find("parts: firmware\n"), std::string::npos) << out2;
    const auto [again, out3] =
        run(tool + " stage " + p.root().string() + " " + image + " --name v3");
    EXPECT_EQ(again, 3);
    EXPECT_NE(out3.find("/ext/v3 already exists"), std::string::npos) << out3;
}
#endif

}  // namespace

namespace {

// A round trip alone would miss a mistake made alike in both directions, so the built-in table's
// file size, 541 bytes, and one row of 21 levels are compared with fixed values.
TEST(BatCal, BuiltInAndTablesRoundTripThroughTheDevicesParser) {
    BatCalTable builtin = bat_cal_builtin();
    std::vector<uint8_t> file = bat_cal_encode(builtin, "builtin");
    EXPECT_EQ(file.size(), 16u + 525u);
    BatCalTable read = bat_cal_decode(file, "builtin.bat_cal");
    EXPECT_EQ(read.rows, builtin.rows);
    EXPECT_EQ(read.current_range, 3000);
    const std::vector<uint16_t> at_zero = {3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755,
                                           3801, 3845, 3884, 3924, 3974, 4020, 4056, 4076, 4094, 4173};
    EXPECT_EQ(read.rows[10], at_zero);

    BatCalTable table;
    table.current_range = 1000;
    // The first row falls from 3150 to 3030, so a negative step of 120 has to survive as well.
    table.rows = {{3000, 3100, 3150, 3030, 3300, 3400}, {3100, 3200, 3250, 3300, 3400, 3500}};
    EXPECT_EQ(bat_cal_decode(bat_cal_encode(table, "t"), "t").rows, table.rows);
}

TEST(BatCal, WhatTheFormatCannotHoldIsRefusedWithTheReason) {
    struct Case {
        std::vector<std::vector<uint16_t>> rows;
        const char* reason;
    };
    // A null reason marks a table that must be accepted. With four levels the 400 mV jump from the
    // second to the third passes; with five, 200 mV at the same place is refused.
    const Case cases[] = {
        {{{3000, 3100, 3500, 3600}}, nullptr},                          // steps only between the ends
        {{{3000, 3100, 3300, 3350, 3400}}, "does not fit in one byte"}, // +200 mV step
        {{{3000, 3100, 3200}}, "at least 4 charge levels"},
        {{{3000, 3100, 3200, 3300}, {3000, 3100, 3200}}, "has 3 levels, the first has 4"},
        {{}, "no current buckets"},
    };
    for (const Case& c : cases) {
        BatCalTable table;
        table.rows = c.rows;
        if (!c.reason) {
            EXPECT_NO_THROW(bat_cal_encode(table, "t"));
            continue;
        }
        try {
            bat_cal_encode(table, "t");
            ADD_FAILURE() << "accepted: " << c.reason;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // A file the device refuses: the parser's own reason is told.
    std::vector<uint8_t> file = bat_cal_encode(bat_cal_builtin(), "builtin");
    file.resize(100);
    try {
        bat_cal_decode(file, "cut.bat_cal");
        ADD_FAILURE() << "a cut file was accepted";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("refused by the device"), std::string::npos) << e.what();
    }
}

// --- resources archives ---

TEST(Md5, MatchesMd5sum) {
    TempDir dir;
    // MD5 pads with one marker byte and an 8-byte length to blocks of 64. 55 bytes just fit in one
    // block (55 + 1 + 8), 56 need a second, and 63 to 65 surround the block edge.
    for (size_t size : {0, 1, 55, 56, 63, 64, 65, 1000}) {
        const std::vector<uint8_t> data = bytes(size, 5);
        put(dir / "f", data);
        const std::string expected = run("md5sum " + (dir / "f").string()).second.substr(0, 32);
        EXPECT_EQ(md5_hex(data.data(), data.size()), expected) << size;
    }
}

// The resources archive holds the tree and a Manifest whose lines md5sum and the device's
// reader agree with; GNU tar reads it as ustar.
TEST(ResourcesArchive, ManifestDescribesTheTreeFoldersFirst) {
    Package p;
    const fs::path tar = p.root() / "resources.tar";
    TempDir out;
    ASSERT_EQ(run("tar -xf " + tar.string() + " -C " + out.root().string()).first, 0);
    EXPECT_EQ(read_text(out / "readme.txt"), "resources");
    const std::string manifest = read_text(out / "Manifest");
    const std::string md5 =
        run("md5sum " + (out / "fonts/big.bin").string()).second.substr(0, 32);
    // The line breaks on both sides tie the match to a whole line. A file's line holds its MD5,
    // size and path.
    const size_t dir = manifest.find("\nD:fonts\n");
    const size_t file = manifest.find("\nF:" + md5 + ":70:fonts/big.bin\n");
    EXPECT_EQ(manifest.rfind("V:0\nT:", 0), 0u) << manifest;
    EXPECT_NE(dir, std::string::npos) << manifest;
    EXPECT_LT(dir, file) << manifest;
    EXPECT_EQ(manifest.find("Manifest"), std::string::npos) << manifest;
    EXPECT_EQ(run("tar --format=ustar -tvf " + tar.string()).first, 0);
}

TEST(ResourcesArchive, TarSourceKeepsItsTreeAndDropsItsOldManifest) {
    TempDir dir;
    put(dir / "src/Manifest", "V:old\n");
    put(dir / "src/deep/er/f.txt", "f");
    ASSERT_EQ(run("tar -C " + (dir / "src").string() + " -cf " + (dir / "in.tar").string() + " .")
                  .first,
              0);
    write_resources_archive((dir / "in.tar").string(), (dir / "res.tar").string());
    const std::vector<TreeEntry> tree = read_tree((dir / "res.tar").string());
    std::vector<std::string> names;
    for (const TreeEntry& e : tree)
        names.push_back(e.path + (e.directory ? "/" : ""));
    // Parents come before their contents and the Manifest is last, which tree.back() below relies
    // on. That it appears once shows the old one was dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"deep/", "deep/er/", "deep/er/f.txt", "Manifest"}));
    const std::string manifest(tree.back().data.begin(), tree.back().data.end());
    EXPECT_NE(manifest.find("D:deep\nD:deep/er\nF:"), std::string::npos) << manifest;
    EXPECT_THROW(write_resources_archive((dir / "nothing").string(), (dir / "x.tar").string()),
                 Error);
}

// A compressed resources archive is read with the device's own decoders, as the device
// would read it: the package's archive holds the same tree as one made from the folder.
TEST(ResourcesArchive, CompressedSourcesGiveTheSameTree) {
    TempDir dir;
    put(dir / "src/fonts/big.bin", bytes(70000, 3));
    put(dir / "src/readme.txt", "resources");
    const std::string tool = VASTREL_PACK_PATH;
    const std::string src = (dir / "src").string();
    put(dir / "updater.bin", bytes(3000, 7));
    // Returns the sorted entry names of the new package's archive, so the order of entries does
    // not count. The status checked after the listing is that of sort, the last program in the
    // pipeline.
    auto tree_of = [&](const std::string& resources, const std::string& name) {
        const std::string pkg = (dir / name).string();
        const auto [code, out] = run(tool + " create " + pkg + " --updater " +
                                     (dir / "updater.bin").string() + " --resources " +
                                     resources + " --no-assets");
        EXPECT_EQ(code, 0) << resources << out;
        const auto [listed, names] = run("tar -tf " + pkg + "/resources.tar | sort");
        EXPECT_EQ(listed, 0);
        return names;
    };
    const std::string plain = tree_of(src, "from_folder");
    // Guards the comparisons below, as two empty listings would be equal too.
    ASSERT_NE(plain.find("fonts/big.bin"), std::string::npos) << plain;
    for (const std::string mode : {"--gzip", "--heatshrink 10,5"}) {
        const std::string archive = (dir / "res.packed").string();
        ASSERT_EQ(run(tool + " archive pack " + mode + " " + src + " " + archive).first, 0);
        EXPECT_EQ(tree_of(archive, "from_archive"), plain) << mode;
        fs::remove_all(dir / "from_archive");
    }
    // A gzip header over data that is none is refused, naming the file.
    put(dir / "bad.tgz", std::string("\x1f\x8b\x08\x00garbage", 12));
    const auto [code, out] = run(tool + " create " + (dir / "from_bad").string() +
                                 " --updater " + (dir / "updater.bin").string() +
                                 " --resources " + (dir / "bad.tgz").string() + " --no-assets");
    EXPECT_EQ(code, 3) << out;
    EXPECT_NE(out.find("bad.tgz"), std::string::npos) << out;
}

// pack writes what the device's code reads back; list and extract read the peers' archives.
TEST(ArchiveCommand, PackListAndExtractEveryFormat) {
    TempDir dir;
    put(dir / "src/a/b/data.bin", bytes(50000, 1));
    put(dir / "src/a/one.txt", "one");
    put(dir / "src/top.txt", "top");
    const std::string tool = VASTREL_PACK_PATH;
    const std::string src = (dir / "src").string();
    ASSERT_EQ(run("tar -C " + src + " -czf " + (dir / "gnu.tgz").string() + " .").first, 0);
    ASSERT_EQ(run("tar -C " + src + " --format=ustar -cf " + (dir / "u.tar").string() +
                  " . && gzip -k " + (dir / "u.tar").string())
                  .first,
              0);
    std::vector<std::string> archives = {"gnu.tgz", "u.tar", "u.tar.gz"};
    for (const std::string mode : {"--plain", "--gzip", "--heatshrink 8,4", "--heatshrink 12,6"}) {
        // The number is the list's current size, so the four modes become p3 to p6 and p5.tar is
        // the 8,4 archive inspected at the end. All end in .tar, so the name does not tell the
        // compression.
        const std::string name = "p" + std::to_string(archives.size()) + ".tar";
        ASSERT_EQ(run(tool + " archive pack " + mode + " " + src + " " + (dir / name).string())
                      .first,
                  0)
            << mode;
        archives.push_back(name);
    }
    for (const std::string& name : archives) {
        const auto [listed, out] = run(tool + " archive list " + (dir / name).string());
        EXPECT_EQ(listed, 0) << name << out;
        EXPECT_NE(out.find("a/b/data.bin\n"), std::string::npos) << name << out;
        EXPECT_NE(out.find("a/b/\n"), std::string::npos) << name << out;
        const fs::path x = dir / ("x_" + name);
        const auto [extracted, out2] =
            run(tool + " archive extract " + (dir / name).string() + " " + x.string());
        EXPECT_EQ(extracted, 0) << name << out2;
        // diff -r looks both ways, so an extra file in the extracted tree fails just as a missing
        // one does.
        EXPECT_EQ(run("diff -r " + src + " " + x.string()).first, 0) << name;
    }
    // Into a folder that is there, its own files stay beside the archive's; the temporary
    // card beside it is gone afterwards.
    put(dir / "into/keep.txt", "keep");
    ASSERT_EQ(run(tool + " archive extract " + (dir / "gnu.tgz").string() + " " +
                  (dir / "into").string())
                  .first,
              0);
    EXPECT_EQ(read_file((dir / "into/keep.txt").string()).size(), 4u);
    EXPECT_EQ(read_file((dir / "into/a/b/data.bin").string()), bytes(50000, 1));
    for (const auto& entry : fs::directory_iterator(dir.root()))
        EXPECT_EQ(entry.path().filename().string().find(".vastrel-pack"), std::string::npos);
    const std::vector<uint8_t> hs = read_file((dir / "p5.tar").string());
    // The file starts with HSDS and holds the window and lookahead sizes in bytes 5 and 6.
    EXPECT_EQ(std::string(hs.begin(), hs.begin() + 4), "HSDS");
    EXPECT_EQ(hs[5], 8);
    EXPECT_EQ(hs[6], 4);
}

TEST(ArchiveCommand, BrokenArchivesAndBadArguments) {
    TempDir dir;
    put(dir / "src/big.bin", bytes(40000, 2));
    put(dir / "src/small.txt", "small");
    const std::string tool = VASTREL_PACK_PATH;
    ASSERT_EQ(run(tool + " archive pack --gzip " + (dir / "src").string() + " " +
                  (dir / "a.tgz").string())
                  .first,
              0);
    std::vector<uint8_t> gz = read_file((dir / "a.tgz").string());
    // Half of the file still begins with a valid gzip header, so it is the data that ends too
    // early.
    gz.resize(gz.size() / 2);
    write_file((dir / "cut.tgz").string(), gz);
    const auto [failed, out] =
        run(tool + " archive extract " + (dir / "cut.tgz").string() + " " + (dir / "x").string());
    EXPECT_EQ(failed, 3) << out;
    EXPECT_EQ(run(tool + " archive list " + (dir / "nothing").string()).first, 3);
    EXPECT_EQ(run(tool + " archive pack " + (dir / "src").string() + " o").first, 2);
    EXPECT_EQ(run(tool + " archive pack --gzip --plain " + (dir / "src").string() + " o").first, 2);
    // Sizes out of the format's range are bad arguments, whatever the source.
    for (const char* sizes : {"3,2", "16,4", "8,8", "8,2", "0,0", "8,", "x,4"})
        EXPECT_EQ(run(tool + " archive pack --heatshrink " + sizes + " " + (dir / "src").string() +
                      " " + (dir / "o").string())
                      .first,
                  2)
            << sizes;
    EXPECT_EQ(run(tool + " archive pack --heatshrink 4,3 " + (dir / "src").string() + " " +
                  (dir / "o4").string())
                  .first,
              0);
    EXPECT_EQ(run(tool + " archive unpack x").first, 2);
}

}  // namespace
