#pragma once

#include <gui/scene_manager.h>
#include <storage/storage.h>
#include <vorn/core/event_loop.h>

#include "update_executor.h"

// The widget types come with the GUI's view modules.
struct Gui;
struct Widget;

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
