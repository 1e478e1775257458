// Upper-case mapping of the exFAT standard up-case table and its compressed form for mkfs.
#include "ff_internal.h"

namespace {

// Runs of characters sharing one mapping: start, count, stride, delta to the upper case.
struct CaseRun {
    // Lookup is by binary search on this field, so rows must stay in ascending order and must not
    // overlap: only the last run starting at or before a character is looked at.
    WORD start;
    WORD count;
    // With 2, only every other character belongs to the run, as where upper and lower case
    // alternate. It is used as a divisor, so it must not be 0.
    BYTE step;
    // Signed, since some upper-case forms lie above the lower-case one: 0x00FF + 121 = 0x0178.
    int16_t delta;
};

constexpr CaseRun kRuns[] = {
    {0x0061, 26, 1, -32},  {0x00E0, 23, 1, -32},   {0x00F8, 7, 1, -32},   {0x00FF, 1, 1, 121},
    {0x0101, 24, 2, -1},   {0x0133, 3, 2, -1},     {0x013A, 8, 2, -1},    {0x014B, 23, 2, -1},
    {0x017A, 3, 2, -1},    {0x0180, 1, 1, 195},    {0x0183, 2, 2, -1},    {0x0188, 1, 1, -1},
    {0x018C, 1, 1, -1},    {0x0192, 1, 1, -1},     {0x0195, 1, 1, 97},    {0x0199, 1, 1, -1},
    {0x019A, 1, 1, 163},   {0x019E, 1, 1, 130},    {0x01A1, 3, 2, -1},    {0x01A8, 1, 1, -1},
    {0x01AD, 1, 1, -1},    {0x01B0, 1, 1, -1},     {0x01B4, 2, 2, -1},    {0x01B9, 1, 1, -1},
    {0x01BD, 1, 1, -1},    {0x01BF, 1, 1, 56},     {0x01C6, 1, 1, -2},    {0x01C9, 1, 1, -2},
    {0x01CC, 1, 1, -2},    {0x01CE, 8, 2, -1},     {0x01DD, 1, 1, -79},   {0x01DF, 9, 2, -1},
    {0x01F3, 1, 1, -2},    {0x01F5, 1, 1, -1},     {0x01F9, 20, 2, -1},   {0x0223, 9, 2, -1},
    {0x023A, 1, 1, 10795}, {0x023C, 1, 1, -1},     {0x023E, 1, 1, 10792}, {0x0242, 1, 1, -1},
    {0x0247, 5, 2, -1},    {0x0253, 1, 1, -210},   {0x0254, 1, 1, -206},  {0x0256, 2, 1, -205},
    {0x0259, 1, 1, -202},  {0x025B, 1, 1, -203},   {0x0260, 1, 1, -205},  {0x0263, 1, 1, -207},
    {0x0268, 1, 1, -209},  {0x0269, 1, 1, -211},   {0x026B, 1, 1, 10743}, {0x026F, 1, 1, -211},
    {0x0272, 1, 1, -213},  {0x0275, 1, 1, -214},   {0x027D, 1, 1, 10727}, {0x0280, 1, 1, -218},
    {0x0283, 1, 1, -218},  {0x0288, 1, 1, -218},   {0x0289, 1, 1, -69},   {0x028A, 2, 1, -217},
    {0x028C, 1, 1, -71},   {0x0292, 1, 1, -219},   {0x037B, 3, 1, 130},   {0x03AC, 1, 1, -38},
    {0x03AD, 3, 1, -37},   {0x03B1, 17, 1, -32},   {0x03C2, 1, 1, -31},   {0x03C3, 9, 1, -32},
    {0x03CC, 1, 1, -64},   {0x03CD, 2, 1, -63},    {0x03D9, 12, 2, -1},   {0x03F2, 1, 1, 7},
    {0x03F8, 1, 1, -1},    {0x03FB, 1, 1, -1},     {0x0430, 32, 1, -32},  {0x0450, 16, 1, -80},
    {0x0461, 17, 2, -1},   {0x048B, 27, 2, -1},    {0x04C2, 7, 2, -1},    {0x04CF, 1, 1, -15},
    {0x04D1, 34, 2, -1},   {0x0561, 38, 1, -48},   {0x1D7D, 1, 1, 3814},  {0x1E01, 75, 2, -1},
    {0x1EA1, 45, 2, -1},   {0x1F00, 8, 1, 8},      {0x1F10, 6, 1, 8},     {0x1F20, 8, 1, 8},
    {0x1F30, 8, 1, 8},     {0x1F40, 6, 1, 8},      {0x1F51, 4, 2, 8},     {0x1F60, 8, 1, 8},
    {0x1F70, 2, 1, 74},    {0x1F72, 4, 1, 86},     {0x1F76, 2, 1, 100},   {0x1F78, 2, 1, 128},
    {0x1F7A, 2, 1, 112},   {0x1F7C, 2, 1, 126},    {0x1F80, 8, 1, 8},     {0x1F90, 8, 1, 8},
    {0x1FA0, 8, 1, 8},     {0x1FB0, 2, 1, 8},      {0x1FB3, 1, 1, 9},     {0x1FCC, 1, 1, -9},
    {0x1FD0, 2, 1, 8},     {0x1FE0, 2, 1, 8},      {0x1FE5, 1, 1, 7},     {0x1FFC, 1, 1, -9},
    {0x214E, 1, 1, -28},   {0x2170, 16, 1, -16},   {0x2184, 1, 1, -1},    {0x24D0, 26, 1, -26},
    {0x2C30, 47, 1, -48},  {0x2C61, 1, 1, -1},     {0x2C68, 3, 2, -1},    {0x2C76, 1, 1, -1},
    {0x2C81, 50, 2, -1},   {0x2D00, 38, 1, -7264}, {0xFF41, 26, 1, -32},
};

// Identity runs at least this long are stored compressed (0xFFFF, length).
constexpr DWORD kMinIdentityRun = 512;

}  // namespace

extern "C" DWORD ff_wtoupper(DWORD uni) {
    // The table covers 16-bit characters only; anything above maps to itself.
    if (uni >= 0x10000) {
        return uni;
    }
    UINT lo = 0;
    UINT hi = sizeof(kRuns) / sizeof(kRuns[0]);
    // Runs below lo start at or before uni, and those from hi on start after it. The run that may
    // hold uni is therefore lo - 1, and there is none when lo ends at 0.
    while (lo < hi) {  // first run starting after uni
        UINT mid = (lo + hi) / 2;
        if (kRuns[mid].start <= uni) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == 0) {
        return uni;
    }
    const CaseRun& r = kRuns[lo - 1];
    DWORD off = uni - r.start;
    // Being past a run's start is not enough. For the run at 0x0101 with step 2, 0x0102 is 1 off
    // and stays as it is, while 0x0103 is 2 off, index 1 of 24, and becomes 0x0102.
    if (off % r.step != 0 || off / r.step >= r.count) {
        return uni;
    }
    return static_cast<WORD>(uni + r.delta);
}

// Returns the table one 16-bit word per call, so mkfs needs no buffer for the whole of it. Callers
// loop until done() is true.
WORD UpcaseStream::next() {
    // Second half of a compressed pair; pos_ already moved past the run when the marker was
    // returned.
    if (has_pending_) {
        has_pending_ = false;
        return pending_;
    }
    DWORD c = pos_;
    if (ff_wtoupper(c) != c) {
        pos_++;
        return static_cast<WORD>(ff_wtoupper(c));
    }
    DWORD end = c;
    while (end < 0x10000 && ff_wtoupper(end) == end) {
        end++;
    }
    // The identity run from 0x0587 up to 0x1D7D is 6134 characters long and becomes two words,
    // 0xFFFF and 6134. Shorter runs, such as the 97 characters before "a", are written out one by
    // one, and the run is measured again on each call.
    if (end - c >= kMinIdentityRun) {
        pos_ = end;
        has_pending_ = true;
        pending_ = static_cast<WORD>(end - c);
        return 0xFFFF;
    }
    pos_++;
    return static_cast<WORD>(c);
}

// Counts by running a whole stream, so the size cannot differ from what next() returns, at the
// price of a full pass.
UINT UpcaseStream::total_bytes() {
    UpcaseStream s;
    UINT n = 0;
    while (!s.done()) {
        s.next();
        n += 2;
    }
    return n;
}
