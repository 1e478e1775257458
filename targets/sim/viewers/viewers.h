#pragma once
// Watching the two panels during a run: the pictures come from the panel models' own
// decoded state (what the drivers really sent), taken whenever a model reports a change.
//
//   FramesWriter  front.png and back.png, rewritten on every change of that panel, and
//                 numbered frames front_NNNNNN.png / back_NNNNNN.png
//   GifRecorder   the whole run as an animated GIF at simulated-time pace, both panels
//                 side by side
//   LiveView      both panels as 24-bit colour half-blocks at the top of the terminal, the
//                 log scrolling below them
//   WindowView    an SDL2 window with both panels

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "panel_image.h"

namespace sim {

/** What the panels show at one instant. */
struct PanelState {
    uint64_t time_ns = 0;
    std::vector<uint8_t> front;  // 72 x 16 x 3, red, green, blue
    std::vector<uint8_t> back;   // 160 x 80 grey
    bool front_changed = false;
    bool back_changed = false;
};

class PanelSink {
public:
    virtual ~PanelSink() = default;
    /** A change of at least one panel. */
    virtual void show(const PanelState& state) = 0;
    /** The run ends at `time_ns`: finish files, give the terminal back. */
    virtual void finish(uint64_t /*time_ns*/) {}
};

class FramesWriter : public PanelSink {
public:
    explicit FramesWriter(std::string dir);
    ~FramesWriter() override;
    /** Creates the folder when missing; false with `error` set when it cannot be used. */
    bool open(std::string& error);
    void show(const PanelState& state) override;
    /** Every picture shown so far is on disk when these return. */
    void flush();
    void finish(uint64_t time_ns) override;

private:
    // Pictures are drawn, encoded and written by a host thread of their own, in order, so
    // the simulation does not wait for the disk; a full queue makes it wait.
    struct Job {
        bool front;
        uint32_t number;
        std::vector<uint8_t> picture;
    };
    struct Writer;
    void write(const Job& job);
    std::string dir_;
    uint32_t front_count_ = 0;
    uint32_t back_count_ = 0;
    bool failed_ = false;
    std::unique_ptr<Writer> writer_;
};

class GifRecorder : public PanelSink {
public:
    explicit GifRecorder(std::string path);
    ~GifRecorder() override;
    bool open(std::string& error);
    void show(const PanelState& state) override;
    void finish(uint64_t time_ns) override;

private:
    void emit(uint64_t until_ns);
    struct Gif;
    std::string path_;
    std::unique_ptr<Gif> gif_;
    PanelState pending_;
    bool pending_front_ = false;  // which panels changed since the last frame written
    bool pending_back_ = false;
    bool first_ = true;
    SideBySide layout_;
    uint64_t pending_since_ = 0;
    uint64_t emitted_cs_ = 0;  // centiseconds written so far
    uint64_t start_ns_ = 0;
    bool have_pending_ = false;
};

class LiveView : public PanelSink {
public:
    /** False when standard output is not a terminal (the preview stays off). */
    static bool available();
    /** False (with `why`) when the terminal is too small for the panels and some log. */
    static bool fits(std::string& why);
    LiveView();
    void show(const PanelState& state) override;
    void finish(uint64_t time_ns) override;

private:
    void draw();
    PanelState last_;
    uint64_t last_draw_wall_ns_ = 0;
    bool dirty_ = false;
    bool started_ = false;
    bool redraw_scheduled_ = false;
};

class WindowView : public PanelSink {
public:
    WindowView();
    ~WindowView() override;
    /** Opens the window (on a thread of its own); false with `error` set without a display. */
    bool open(std::string& error);
    void show(const PanelState& state) override;
    void finish(uint64_t time_ns) override;
    /** The pixels the window shows now, read back from it (for tests). */
    bool screenshot(Image& image);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/** Connects the board's panel models to the sinks for the rest of the run. */
void panels_watch(std::vector<PanelSink*> sinks);
/** Ends the watch: every sink finishes. */
void panels_finish();
/** The current pictures, as the sinks get them. */
PanelState panels_state();

}  // namespace sim
