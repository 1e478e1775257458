/*
 * Ties the scene table to its scenes: an index selects an entry of
 * update_executor_internal_scenes, whose handlers receive events and an untyped context. Each
 * scene keeps its widgets for the front and back displays in its own struct, as pointers to types
 * left incomplete here.
 */
#pragma once
// The executor's four scenes, their data blocks and handlers.

#include <stdbool.h>
#include <stdint.h>

#include <gui/scene_manager.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UpdateExecutorSceneIdxInstall = 0,
    UpdateExecutorSceneIdxFailure = 1,
    UpdateExecutorSceneIdxSuccess = 2,
    UpdateExecutorSceneIdxReboot = 3,
    // Not a scene: it sizes the scene table, so new scenes go before it and need a table entry at
    // the same position.
    UpdateExecutorSceneIdxsCount = 4,
} UpdateExecutorSceneIdx_t;
// Stores an index in one byte, where the enum itself would usually take the size of an int.
typedef uint8_t UpdateExecutorSceneIdx;

typedef enum {
    UpdateExecutorEventUpdateProgress = 0,
    UpdateExecutorEventSceneEventsStart = 1,
} UpdateExecutorEvent;

// The view modules' widget types; the scenes hold them, the GUI defines them.
typedef struct FlexLayout FlexLayout;
typedef struct FlexBox FlexBox;
typedef struct Label Label;
typedef struct OverlapFader OverlapFader;
typedef struct ProgressBar ProgressBar;

// The percentage and bar exist once per display, so a progress update has to reach both sets; the
// detail text is on the back only.
typedef struct {
    FlexLayout* front_layout;
    Label* front_percent_label;
    OverlapFader* front_fader;
    ProgressBar* front_progress_bar;
    FlexLayout* back_layout;
    Label* back_percent_label;
    ProgressBar* back_progress_bar;
    Label* back_detail_label;
} UpdateExecutorInstallScene;

typedef struct {
    FlexBox* front_box;
    FlexBox* back_box;
    Label* back_detail_label;
} UpdateExecutorFailureScene;

typedef struct {
    FlexBox* front_box;
    FlexBox* back_box;
} UpdateExecutorSuccessScene;

typedef struct {
    FlexBox* front_box;
    FlexBox* back_box;
} UpdateExecutorRebootScene;

extern const SceneArray update_executor_internal_scenes[UpdateExecutorSceneIdxsCount];

// Declares the three handlers of one scene by pasting its name. The last declaration brings its
// own semicolon, so uses are written without one.
#define UPDATE_EXECUTOR_SCENE_HANDLERS(name)                                                     \
    void update_executor_##name##_scene_on_enter(void* context);                                 \
    bool update_executor_##name##_scene_on_event(const SceneManagerEvent* event, void* context); \
    void update_executor_##name##_scene_on_exit(void* context);

// Gives update_executor_install_scene_on_enter, and likewise _on_event and _on_exit.
UPDATE_EXECUTOR_SCENE_HANDLERS(install)
UPDATE_EXECUTOR_SCENE_HANDLERS(failure)
UPDATE_EXECUTOR_SCENE_HANDLERS(success)
UPDATE_EXECUTOR_SCENE_HANDLERS(reboot)

#undef UPDATE_EXECUTOR_SCENE_HANDLERS

#ifdef __cplusplus
}
#endif
