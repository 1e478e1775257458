// The run as an animated GIF (giflib): one frame per change of the panels, each shown for
// the simulated time until the next one, so the file plays at the pace of the run.

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <map>

#include "viewers.h"

namespace sim {
namespace {

constexpr uint64_t kNsPerCs = 10000000;
// Changes closer together than this merge into the later one (players go no faster).
constexpr uint64_t kMinFrameNs = 2 * kNsPerCs;

// An exact palette when the picture has at most 256 colours, else giflib's median cut.
bool palette_of(const Image& image, ColorMapObject*& map, std::vector<GifByteType>& indices) {
    std::map<uint32_t, int> colours;
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    indices.resize(pixels);
    bool exact = true;
    uint32_t last_key = UINT32_MAX;
    GifByteType last_index = 0;
    for (size_t i = 0; i < pixels && exact; ++i) {
        uint32_t key = image.rgb[i * 3] << 16 | image.rgb[i * 3 + 1] << 8 | image.rgb[i * 3 + 2];
        if (key != last_key) {  // runs of one colour are the rule in these pictures
            auto it = colours.emplace(key, static_cast<int>(colours.size())).first;
            exact = colours.size() <= 256;
            last_key = key;
            last_index = static_cast<GifByteType>(it->second);
        }
        indices[i] = last_index;
    }
    if (exact) {
        map = GifMakeMapObject(256, nullptr);
        if (!map)
            return false;
        for (auto [key, index] : colours)
            map->Colors[index] = {static_cast<GifByteType>(key >> 16),
                                  static_cast<GifByteType>(key >> 8),
                                  static_cast<GifByteType>(key)};
        return true;
    }
    std::vector<GifByteType> r(pixels), g(pixels), b(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        r[i] = image.rgb[i * 3];
        g[i] = image.rgb[i * 3 + 1];
        b[i] = image.rgb[i * 3 + 2];
    }
    map = GifMakeMapObject(256, nullptr);
    int size = 256;
    return map && GifQuantizeBuffer(static_cast<unsigned>(image.width),
                                    static_cast<unsigned>(image.height), &size, r.data(), g.data(),
                                    b.data(), indices.data(), map->Colors) == GIF_OK;
}

}  // namespace

struct GifRecorder::Gif {
    GifFileType* file = nullptr;
    bool failed = false;
};

GifRecorder::GifRecorder(std::string path) : path_(std::move(path)) {}

GifRecorder::~GifRecorder() {
    if (gif_ && gif_->file) {
        int error = 0;
        EGifCloseFile(gif_->file, &error);
    }
}

bool GifRecorder::open(std::string& error) {
    int code = 0;
    gif_ = std::make_unique<Gif>();
    // Opened here rather than by giflib, so the file gets the usual permissions.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = path_ + ": " + strerror(errno);
        return false;
    }
    gif_->file = EGifOpenFileHandle(fd, &code);
    if (!gif_->file) {
        ::close(fd);
        error = path_ + ": " + GifErrorString(code);
        return false;
    }
    EGifSetGifVersion(gif_->file, true);
    return true;
}

void GifRecorder::show(const PanelState& state) {
    if (!gif_ || !gif_->file || gif_->failed)
        return;
    if (!have_pending_) {
        start_ns_ = state.time_ns;
        layout_ = side_by_side_layout(render_front(state.front, false), render_back(state.back));
        if (EGifPutScreenDesc(gif_->file, layout_.width, layout_.height, 8, 0, nullptr) != GIF_OK) {
            gif_->failed = true;
            return;
        }
        // Play once through and stay on the last picture.
        static const GifByteType netscape[] = "NETSCAPE2.0";
        static const GifByteType loop[] = {1, 1, 0};
        EGifPutExtensionLeader(gif_->file, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif_->file, 11, netscape);
        EGifPutExtensionBlock(gif_->file, 3, loop);
        EGifPutExtensionTrailer(gif_->file);
    } else if (state.time_ns - pending_since_ >= kMinFrameNs) {
        emit(state.time_ns);
        pending_since_ = state.time_ns;
    }
    if (!have_pending_)
        pending_since_ = state.time_ns;
    // Pictures are drawn only when written: changes closer than a frame merge for free.
    pending_ = state;
    pending_front_ |= state.front_changed;
    pending_back_ |= state.back_changed;
    have_pending_ = true;
}

void GifRecorder::emit(uint64_t until_ns) {
    // Delays in centiseconds, rounded on the running total so they do not drift.
    uint64_t total_cs = (until_ns - start_ns_ + kNsPerCs / 2) / kNsPerCs;
    uint64_t delay = total_cs > emitted_cs_ ? total_cs - emitted_cs_ : 0;
    delay = std::max<uint64_t>(delay, 2);
    delay = std::min<uint64_t>(delay, 65535);
    emitted_cs_ += delay;

    // Only the panel that changed is written; the picture before stays beneath it.
    Rect area{0, 0, layout_.width, layout_.height};
    Image part;
    if (!first_ && pending_front_ != pending_back_) {
        area = pending_front_ ? layout_.front : layout_.back;
        part = pending_front_ ? render_front(pending_.front, false) : render_back(pending_.back);
    } else {
        part = side_by_side(render_front(pending_.front, false), render_back(pending_.back));
    }
    first_ = false;
    pending_front_ = pending_back_ = false;

    ColorMapObject* map = nullptr;
    std::vector<GifByteType> indices;
    if (!palette_of(part, map, indices)) {
        GifFreeMapObject(map);
        gif_->failed = true;
        return;
    }
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = static_cast<int>(delay);
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    size_t n = EGifGCBToExtension(&gcb, ext);
    bool ok =
        EGifPutExtension(gif_->file, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) == GIF_OK &&
        EGifPutImageDesc(gif_->file, area.x, area.y, area.width, area.height, false, map) == GIF_OK;
    for (int y = 0; ok && y < area.height; ++y)
        ok = EGifPutLine(gif_->file, indices.data() + static_cast<size_t>(y) * area.width,
                         area.width) == GIF_OK;
    GifFreeMapObject(map);
    if (!ok) {
        fprintf(stderr, "vastrel-sim: --record: %s: %s\n", path_.c_str(),
                GifErrorString(gif_->file->Error));
        gif_->failed = true;
    }
}

void GifRecorder::finish(uint64_t time_ns) {
    if (!gif_ || !gif_->file)
        return;
    if (have_pending_ && !gif_->failed)
        emit(std::max(time_ns, pending_since_ + kMinFrameNs));
    have_pending_ = false;
    int error = 0;
    if (EGifCloseFile(gif_->file, &error) != GIF_OK)
        fprintf(stderr, "vastrel-sim: --record: %s: %s\n", path_.c_str(), GifErrorString(error));
    gif_->file = nullptr;
}

}  // namespace sim
