#pragma once

#include <gui/gui.h>
#include <gui/modules/widget.h>
#include <gui/scene_manager.h>
#include <storage/storage.h>
#include <vorn/core/event_loop.h>

#include "update_executor.h"

struct UpdateExecutor {
    Gui* gui;
    Storage* storage;
    VornEventLoop* event_loop;
    UpdateExecutorTask* update_task;
    SceneManager* scene_manager;
    Widget* back_container;
    Widget* front_container;
    const char* update_status;  // points into the task's status string
    uint8_t update_percent;
};

/** Success and reboot screens are held this long before the task restarts the device. */
#define UPDATE_EXECUTOR_SUCCESS_HOLD_MS 2500u
#define UPDATE_EXECUTOR_REBOOT_HOLD_MS 3000u

// The three fonts are built into the program: the texts show without the card.
#define UPDATE_EXECUTOR_FONT_SMALL "/ext/apps_assets/shared/fonts/zarn_regular_5.font"
#define UPDATE_EXECUTOR_FONT_MEDIUM "/ext/apps_assets/shared/fonts/zarn_regular_7.font"
#define UPDATE_EXECUTOR_FONT_LARGE "/ext/apps_assets/shared/fonts/zarn_regular_9.font"

#define UPDATE_EXECUTOR_CHECKMARK_FRONT "/ext/apps_assets/shared/images/checkmark_front_8x8.image"
#define UPDATE_EXECUTOR_CHECKMARK_BACK "/ext/apps_assets/shared/images/checkmark_back_11x11.image"
#define UPDATE_EXECUTOR_SPINNER_FRONT "/ext/apps_assets/shared/animations/spinner_front_8x8.anim"
#define UPDATE_EXECUTOR_SPINNER_BACK "/ext/apps_assets/shared/animations/spinner_back_16x16.anim"

/** Text colour of the detail lines. */
constexpr Color update_executor_grey = {0x88, 0x88, 0x88, 0xFF};

/** Holds the GUI lock for a scene handler's work on widgets. */
class UpdateExecutorGuiLock {
public:
    explicit UpdateExecutorGuiLock(Gui* gui) : gui_(gui) { gui_lock(gui_); }
    ~UpdateExecutorGuiLock() { gui_unlock(gui_); }
    UpdateExecutorGuiLock(const UpdateExecutorGuiLock&) = delete;
    UpdateExecutorGuiLock& operator=(const UpdateExecutorGuiLock&) = delete;

private:
    Gui* gui_;
};

/** The executor of a scene handler's context; a null context is a failed check. */
UpdateExecutor* update_executor_from_context(void* context);
