/*
 * Checks the scene manager's stack by watching which handlers it calls and in what order. The
 * Recorder scenes append to one Journal, which reaches them as the context pointer given to
 * scene_manager_alloc, and the tests compare its text with the expected sequence. Except for the
 * test of freeing itself, the tests go through run, which builds a manager over three scenes
 * inside the simulated board and frees it afterwards.
 */
#include "scene_manager.h"

#include <gtest/gtest.h>
#include <test_board.h>

#include <string>

namespace {

// Records every handler call as "<verb><scene>" so the order is visible.
struct Journal {
    // Entries end in a space: "E0 X0 E2 " means scene 0 was entered and left, then scene 2
    // entered. Comparing the whole text also catches calls that should not have happened.
    std::string calls;
    // The answer of the event handlers; a test clears it to see the manager pass a refusal on.
    bool handled = true;
};

// The id is a template parameter because plain function pointers cannot carry one. The handlers
// cast context unchecked, so it must point to a Journal.
template <int Id>
struct Recorder {
    static void enter(void* context) {
        static_cast<Journal*>(context)->calls += "E" + std::to_string(Id) + " ";
    }
    static void exit(void* context) {
        static_cast<Journal*>(context)->calls += "X" + std::to_string(Id) + " ";
    }
    static bool event(const SceneManagerEvent* event, void* context) {
        auto* journal = static_cast<Journal*>(context);
        journal->calls += "V" + std::to_string(Id) + ":" + std::to_string(event->type) + ":" +
                          std::to_string(event->event) + " ";
        return journal->handled;
    }
    // Scene 1 alone asks for a data block, of 16 bytes.
    static constexpr Scene scene{enter, exit, event, Id == 1 ? 16u : 0u};
};

// The position in this table is the scene id, so it must match the Recorder's number.
const Scene* const kScenes[] = {&Recorder<0>::scene, &Recorder<1>::scene, &Recorder<2>::scene};

// The journal has to outlive the manager, because freeing the manager still calls the current
// scene's exit handler. A failed ASSERT in body returns from body only, so the free still happens.
void run(const std::function<void(SceneManager*, Journal&)>& body) {
    vorn_sim_harness_run([&] {
        Journal journal;
        SceneManager* manager = scene_manager_alloc(kScenes, 3, &journal);
        body(manager, journal);
        scene_manager_free(manager);
    });
}

TEST(SceneManager, FreshManagerHasNoSceneAndRefusesReplaceAndEvents) {
    run([](SceneManager* manager, Journal& journal) {
        EXPECT_EQ(scene_manager_get_current_scene_id(manager), 4294967295u);
        EXPECT_EQ(scene_manager_get_current_scene(manager), nullptr);
        EXPECT_FALSE(scene_manager_replace_current_scene(manager, 1));
        EXPECT_FALSE(scene_manager_handle_custom_event(manager, 7));
        EXPECT_EQ(journal.calls, "");
    });
}

TEST(SceneManager, NextScenesEntersOnlyTheLastAfterExitingTheCurrent) {
    run([](SceneManager* manager, Journal& journal) {
        scene_manager_next_scene(manager, 0);
        const uint32_t ids[] = {1, 2};
        scene_manager_next_scenes(manager, ids, 2);
        EXPECT_EQ(journal.calls, "E0 X0 E2 ");
        EXPECT_EQ(scene_manager_get_current_scene_id(manager), 2u);
        EXPECT_EQ(scene_manager_get_current_scene(manager), &Recorder<2>::scene);
        // Going back reaches scene 1, which was pushed but never entered.
        EXPECT_TRUE(scene_manager_previous_scene(manager));
        EXPECT_EQ(journal.calls, "E0 X0 E2 X2 E1 ");
    });
}

TEST(SceneManager, ReplaceExitsThenEntersEvenTheSameScene) {
    run([](SceneManager* manager, Journal& journal) {
        scene_manager_next_scene(manager, 0);
        EXPECT_TRUE(scene_manager_replace_current_scene(manager, 2));
        EXPECT_TRUE(scene_manager_replace_current_scene(manager, 2));
        EXPECT_EQ(journal.calls, "E0 X0 E2 X2 E2 ");
        // Replaced, not pushed: there is nothing to go back to.
        EXPECT_FALSE(scene_manager_previous_scene(manager));
    });
}

TEST(SceneManager, CustomEventGoesToTheCurrentSceneWithItsResult) {
    run([](SceneManager* manager, Journal& journal) {
        scene_manager_next_scene(manager, 1);
        EXPECT_TRUE(scene_manager_handle_custom_event(manager, 42));
        journal.handled = false;
        EXPECT_FALSE(scene_manager_handle_custom_event(manager, 43));
        // The middle number is the event type, 0 for a custom event. Event 43 is recorded too: a
        // refusal changes the result, not the delivery.
        EXPECT_EQ(journal.calls, "E1 V1:0:42 V1:0:43 ");
    });
}

TEST(SceneManager, FreeExitsTheCurrentSceneOnce) {
    // Declared outside the harness so it can be read after the free, which is what adds "X2 ".
    // Scene 0 still lies below scene 2 but was exited earlier, so no second "X0 " may appear.
    Journal journal;
    vorn_sim_harness_run([&] {
        SceneManager* manager = scene_manager_alloc(kScenes, 3, &journal);
        scene_manager_next_scene(manager, 0);
        scene_manager_next_scene(manager, 2);
        scene_manager_free(manager);
    });
    EXPECT_EQ(journal.calls, "E0 X0 E2 X2 ");
}

TEST(SceneManager, DataBlockIsZeroedAndKeptAcrossVisits) {
    run([](SceneManager* manager, Journal&) {
        scene_manager_next_scene(manager, 1);
        auto* data = static_cast<uint8_t*>(scene_manager_get_scene_data(manager, 1));
        ASSERT_NE(data, nullptr);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(data[i], 0);
        // A marker for the return visit. Replacing takes scene 1 off the stack, so finding 0x5A
        // later shows that the block is neither released nor zeroed again between visits.
        data[3] = 0x5A;
        scene_manager_replace_current_scene(manager, 0);
        EXPECT_EQ(scene_manager_get_scene_data(manager, 0), nullptr);
        scene_manager_replace_current_scene(manager, 1);
        EXPECT_EQ(static_cast<uint8_t*>(scene_manager_get_scene_data(manager, 1))[3], 0x5A);
    });
}

TEST(SceneManager, SearchPopsBackToAnEarlierScene) {
    run([](SceneManager* manager, Journal& journal) {
        const uint32_t ids[] = {0, 1, 2};
        scene_manager_next_scenes(manager, ids, 3);
        // Scene 2 is the current scene, not an earlier one, so this search fails and runs no
        // handler. The next search passes over scene 1, which was never entered and so is not
        // exited either.
        EXPECT_FALSE(scene_manager_search_and_switch_to_previous_scene(manager, 2));
        EXPECT_TRUE(scene_manager_search_and_switch_to_previous_scene(manager, 0));
        EXPECT_EQ(journal.calls, "E2 X2 E0 ");
        EXPECT_EQ(scene_manager_get_current_scene_id(manager), 0u);
    });
}

// Misuse ends in a failed check, which ends the run with the crash code.
TEST(SceneManagerDeathTest, MisuseIsAFailedCheck) {
    const std::function<void(SceneManager*)> misuses[] = {
        [](SceneManager* m) { scene_manager_next_scene(m, 3); },
        [](SceneManager* m) { scene_manager_next_scenes(m, nullptr, 1); },
        [](SceneManager* m) {
            // The pointer is valid, so the count of zero is the only thing wrong.
            const uint32_t id = 0;
            scene_manager_next_scenes(m, &id, 0);
        },
        [](SceneManager* m) {
            // Replace merely returns false while there is no scene, so one is entered first to
            // leave id 3 as the only mistake.
            scene_manager_next_scene(m, 0);
            scene_manager_replace_current_scene(m, 3);
        },
        [](SceneManager* m) {
            scene_manager_next_scene(m, 0);
            scene_manager_get_scene_data(m, 1);
        },
        [](SceneManager*) { scene_manager_alloc(kScenes, 0, nullptr); },
        [](SceneManager*) { scene_manager_get_current_scene_id(nullptr); },
    };
    for (const auto& misuse : misuses) {
        // The statement runs in a child process, so a misuse can end it with code 4 while the loop
        // goes on with a new manager.
        EXPECT_EXIT(run([&](SceneManager* m, Journal&) { misuse(m); }), testing::ExitedWithCode(4),
                    "");
    }
}

}  // namespace
