/*
 * Checks the toolkit's core behaviour: timers, animations, object classes, events, styles, themes,
 * focus groups and event numbering. Time moves only where a test calls advance, after which it
 * runs the timer handler or refreshes the animations itself, so the expected values follow from
 * simple sums. The toolkit's callbacks are plain functions, so they report through file-level
 * pointers and counters, which a test must set before anything can fire. Tests that need objects
 * create a small display first and build on its screen.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "frame_compare.h"

using namespace lvgl_test;

namespace {

class Core : public ::testing::Test {
protected:
    void SetUp() override { init_toolkit(); }
};

// Points at a vector local to the running test, so it is valid only while that test runs.
std::vector<int>* fired;
void count_cb(lv_timer_t* t) {
    fired->push_back(*static_cast<int*>(lv_timer_get_user_data(t)));
}

TEST_F(Core, TimersFollowPeriodPauseReadyAndRepeatCount) {
    std::vector<int> log;
    fired = &log;
    int a = 1, b = 2;
    lv_timer_t* ta = lv_timer_create(count_cb, 100, &a);
    lv_timer_t* tb = lv_timer_create(count_cb, 30, &b);
    lv_timer_set_repeat_count(tb, 2);
    // After 50 ms only the 30 ms timer is due. It runs once, although it will be due again soon.
    advance(50);
    lv_timer_handler();
    EXPECT_EQ(log, (std::vector<int>{2}));
    advance(60);
    lv_timer_handler();  // a due (110 >= 100), b due again and then deleted
    EXPECT_EQ(log, (std::vector<int>{2, 1, 2}));
    // The first timer last ran at 110 ms, so at 210 ms it would be due again. Only the pause keeps
    // the log at three entries.
    advance(100);
    lv_timer_pause(ta);
    lv_timer_handler();
    EXPECT_EQ(log.size(), 3u);
    lv_timer_resume(ta);
    // Makes the timer due at once, so it runs although no time has passed since the last handler
    // call.
    lv_timer_ready(ta);
    lv_timer_handler();
    EXPECT_EQ(log.size(), 4u);
    // The other timer was removed when its repeat count ran out, so only this one is left to
    // delete.
    lv_timer_delete(ta);
}

std::vector<int32_t>* values;
void record_value(void*, int32_t v) {
    values->push_back(v);
}
int completed;
void on_completed(lv_anim_t*) {
    completed++;
}

// The timeline is 50 ms of delay and two runs of 100 ms, so the animation ends at 250 ms.
TEST_F(Core, AnimationRunsDelayPathRepeatAndCompletes) {
    std::vector<int32_t> v;
    values = &v;
    completed = 0;
    // Only the address matters, as the key under which the animation is found; the value is never
    // read.
    int var;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, record_value);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_duration(&a, 100);
    lv_anim_set_delay(&a, 50);
    lv_anim_set_repeat_count(&a, 2);
    lv_anim_set_completed_cb(&a, on_completed);
    lv_anim_start(&a);
    ASSERT_EQ(v, (std::vector<int32_t>{0}));  // the start value applies at once
    advance(40);
    lv_anim_refr_now();
    EXPECT_EQ(v.size(), 1u);  // still in the delay
    // At 100 ms the animation is 50 ms into its first run, which is halfway from 0 to 100.
    advance(60);
    lv_anim_refr_now();
    EXPECT_EQ(v.back(), 50);
    // At 150 ms the first run is over. The end value has been applied, but one repeat remains, so
    // the completion callback must not have run.
    advance(50);
    lv_anim_refr_now();
    EXPECT_EQ(v.back(), 100);
    EXPECT_EQ(completed, 0);
    advance(100);
    lv_anim_refr_now();
    EXPECT_EQ(v.back(), 100);
    EXPECT_EQ(completed, 1);
    // A finished animation is removed, so looking it up by variable and callback finds nothing.
    EXPECT_EQ(lv_anim_get(&var, record_value), nullptr);
}

// The path functions are called directly on a filled structure, without starting an animation. The
// values fall from 255 to 0, so being ahead means being smaller: at 100 of 350 ms the linear path
// is still near 182.
TEST_F(Core, EaseOutIsAheadOfLinearAndEndsAtTheEnd) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_values(&a, 255, 0);
    a.duration = 350;
    a.act_time = 100;
    EXPECT_LT(lv_anim_path_ease_out(&a), lv_anim_path_linear(&a));
    a.act_time = 350;
    EXPECT_EQ(lv_anim_path_ease_out(&a), 0);
}

std::string* trace;
// The object must come first, because the constructor casts the base pointer to this type.
struct my_obj_t {
    lv_obj_t obj;
    int value;
};
void my_ctor(const lv_obj_class_t*, lv_obj_t* obj) {
    reinterpret_cast<my_obj_t*>(obj)->value = 42;
    *trace += "ctor;";
}
void my_dtor(const lv_obj_class_t*, lv_obj_t*) {
    *trace += "dtor;";
}
// The default width of 50% and the content height are checked below as style values. The instance
// size makes room for the extra field.
const lv_obj_class_t my_class = {&lv_obj_class,    my_ctor,    my_dtor,         nullptr, nullptr,
                                 "mine",           LV_PCT(50), LV_SIZE_CONTENT, 0,       0,
                                 sizeof(my_obj_t), 0};

void on_delete(lv_event_t* e) {
    *trace += std::string(static_cast<const char*>(lv_event_get_user_data(e))) + ";";
}
// Registered on the display rather than on an object, so it sees each creation there. The new
// object arrives both as target and as parameter.
void on_created(lv_event_t* e) {
    auto* obj = static_cast<lv_obj_t*>(lv_event_get_target(e));
    EXPECT_EQ(obj, lv_event_get_param(e));
    *trace += std::string("created:") + lv_obj_get_class(obj)->name + ";";
}

TEST_F(Core, ClassesConstructDestructAndReportCreation) {
    std::string t;
    trace = &t;
    TestDisplay d(72, 16, LV_COLOR_FORMAT_RGB888);
    // Has to be registered before the first object is created, or the trace would miss the parent.
    lv_display_add_event_cb(d.disp, on_created, LV_EVENT_CREATE, nullptr);
    lv_obj_t* parent = lv_obj_create(d.screen());
    lv_obj_t* obj = lv_obj_class_create_obj(&my_class, parent);
    lv_obj_class_init_obj(obj);
    EXPECT_EQ(reinterpret_cast<my_obj_t*>(obj)->value, 42);
    // The first check accepts base classes, while the second asks for the exact class.
    EXPECT_TRUE(lv_obj_has_class(obj, &lv_obj_class));
    EXPECT_FALSE(lv_obj_check_type(obj, &lv_obj_class));
    EXPECT_EQ(lv_obj_get_style_width(obj, 0), LV_PCT(50));
    EXPECT_EQ(lv_obj_get_style_height(obj, 0), LV_SIZE_CONTENT);
    lv_obj_add_event_cb(parent, on_delete, LV_EVENT_DELETE, (void*)"parent");
    lv_obj_add_event_cb(obj, on_delete, LV_EVENT_DELETE, (void*)"child");
    lv_obj_delete(parent);
    // The order is the point here. The constructor runs before the creation is reported, the
    // parent's delete event comes before the child's, and the child's destructor runs after its
    // own delete event.
    EXPECT_EQ(t, "created:obj;ctor;created:mine;parent;child;dtor;");
    EXPECT_EQ(lv_obj_get_child_count(d.screen()), 0u);
}

int base_events, own_events;
void base_event(const lv_obj_class_t*, lv_event_t*) {
    base_events++;
}
const lv_obj_class_t base_class = {
    &lv_obj_class, nullptr, nullptr, base_event, nullptr, "base", 0, 0, 0, 0, 0, 0};
// Calls the base handler first, passing its own class so that the search continues above it. A
// result other than OK ends the handling, because the object may no longer exist.
void own_event(const lv_obj_class_t* c, lv_event_t* e) {
    if (lv_obj_event_base(c, e) != LV_RESULT_OK)
        return;
    if (lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED)
        own_events++;
}
const lv_obj_class_t derived_class = {&base_class, nullptr, nullptr, own_event, nullptr, "derived",
                                      0,           0,       0,       0,         0,       0};

TEST_F(Core, ClassEventHandlersChainToTheirBase) {
    TestDisplay d(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* obj = lv_obj_class_create_obj(&derived_class, d.screen());
    lv_obj_class_init_obj(obj);
    // Cleared after the object is built, since base_event counts every event it receives,
    // including those sent during creation.
    base_events = own_events = 0;
    lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(base_events, 1);
    EXPECT_EQ(own_events, 1);
    // A newly registered id lies above the built-in codes, so it cannot collide with them.
    EXPECT_EQ(lv_event_register_id(), uint32_t(LV_EVENT_LAST) + 1);
}

void self_delete(lv_event_t* e) {
    lv_obj_delete(lv_event_get_target_obj(e));
}
int after_delete;
void must_not_run(lv_event_t*) {
    after_delete++;
}

TEST_F(Core, DeletingAnObjectInItsEventStopsTheEvent) {
    TestDisplay d(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* obj = lv_obj_create(d.screen());
    lv_obj_add_event_cb(obj, self_delete, LV_EVENT_VALUE_CHANGED, nullptr);
    lv_obj_add_event_cb(obj, must_not_run, LV_EVENT_VALUE_CHANGED, nullptr);
    after_delete = 0;
    // The invalid result is how the sender learns that the object is gone and must not be used
    // again.
    EXPECT_EQ(lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr), LV_RESULT_INVALID);
    EXPECT_EQ(after_delete, 0);
    EXPECT_FALSE(lv_obj_is_valid(obj));
}

TEST_F(Core, StylesCascadeByStateAndOrderAndTextInherits) {
    TestDisplay d(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_style_t normal, focused, later;
    lv_style_init(&normal);
    lv_style_init(&focused);
    lv_style_init(&later);
    lv_style_set_text_color(&normal, lv_color_hex(0x666666));
    lv_style_set_bg_opa(&normal, 10);
    lv_style_set_text_color(&focused, lv_color_hex(0xFFFFFF));
    lv_style_set_bg_opa(&later, 20);
    lv_obj_t* parent = lv_obj_create(d.screen());
    lv_obj_add_style(parent, &normal, 0);
    lv_obj_add_style(parent, &focused, LV_STATE_FOCUSED);
    lv_obj_add_style(parent, &later, 0);
    // The label sits two levels below the styled parent, so a text colour has to pass through an
    // object that has no style of its own at first.
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_t* grandchild = lv_label_create(child);

    EXPECT_EQ(lv_obj_get_style_bg_opa(parent, 0), 20);  // added later wins
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(grandchild, 0)), 0xFF666666u);
    EXPECT_EQ(lv_obj_get_style_bg_opa(child, 0), 0);  // not inherited
    lv_obj_add_state(parent, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(grandchild, 0)), 0xFFFFFFFFu);
    // A local colour on the object in between is nearer to the label than the parent's, so it wins
    // even while the parent is focused.
    lv_obj_set_style_text_color(child, lv_color_hex(0x123456), 0);
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(grandchild, 0)), 0xFF123456u);
    // A style of another part or of a state the object is not in does not apply.
    lv_obj_set_style_bg_opa(child, 99, LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_opa(child, 77, LV_STATE_DISABLED);
    EXPECT_EQ(lv_obj_get_style_bg_opa(child, 0), 0);
    EXPECT_EQ(lv_obj_get_style_bg_opa(child, LV_PART_SCROLLBAR), 99);
    // Objects refer to the style instead of copying it, so the new value counts for the parent;
    // the report tells the toolkit to refresh its users.
    lv_style_set_bg_opa(&later, 30);
    lv_obj_report_style_change(&later);
    EXPECT_EQ(lv_obj_get_style_bg_opa(parent, 0), 30);
    // With the later style gone, the value of 10 from the first style shows again.
    EXPECT_TRUE(lv_obj_remove_style(parent, &later, 0));
    EXPECT_EQ(lv_obj_get_style_bg_opa(parent, 0), 10);
    // The objects still refer to the styles, so they have to go before the styles are reset.
    lv_obj_delete(parent);
    for (lv_style_t* s : {&normal, &focused, &later})
        lv_style_reset(s);
}

// A style record keeps every property's value whatever is set, overwritten or removed
// around it; removing from the middle, the end and the only entry all keep the rest.
TEST(StyleRecord, ValuesSurviveSetsOverwritesAndRemovals) {
    lv_style_t style;
    lv_style_init(&style);
    const lv_style_prop_t props[] = {LV_STYLE_BG_OPA, LV_STYLE_WIDTH, LV_STYLE_HEIGHT,
                                     LV_STYLE_BORDER_WIDTH, LV_STYLE_TEXT_FONT};
    // A plain list of what the style should hold. Each change is made to both, and then the two
    // are compared.
    std::vector<std::pair<lv_style_prop_t, int32_t>> expected;
    // Goes through all five properties, so it also notices one that should be absent but is still
    // found.
    auto check = [&](const char* when) {
        for (lv_style_prop_t prop : props) {
            lv_style_value_t v{};
            const auto it = std::find_if(expected.begin(), expected.end(),
                                         [&](const auto& e) { return e.first == prop; });
            const bool found = lv_style_get_prop(&style, prop, &v) == LV_STYLE_RES_FOUND;
            EXPECT_EQ(found, it != expected.end()) << when << ", property " << int(prop);
            if (found && it != expected.end()) {
                EXPECT_EQ(v.num, it->second) << when << ", property " << int(prop);
            }
        }
    };
    for (size_t i = 0; i < std::size(props); i++) {
        lv_style_set_prop(&style, props[i], lv_style_value_t{int32_t(100 + i)});
        expected.push_back({props[i], int32_t(100 + i)});
    }
    check("all set");
    lv_style_set_prop(&style, LV_STYLE_HEIGHT, lv_style_value_t{7});
    // Index 2 is the height, following the order of props.
    expected[2].second = 7;
    check("one overwritten");
    struct Removal {
        lv_style_prop_t prop;
        bool there;
    };
    // In the order the properties were set, this removes one from the middle, then the end, the
    // start and the end again, and finally the only one left. The two repeated entries check that
    // removing an absent property returns false and changes nothing.
    const Removal removals[] = {{LV_STYLE_WIDTH, true},        {LV_STYLE_WIDTH, false},
                                {LV_STYLE_TEXT_FONT, true},    {LV_STYLE_BG_OPA, true},
                                {LV_STYLE_BORDER_WIDTH, true}, {LV_STYLE_HEIGHT, true},
                                {LV_STYLE_HEIGHT, false}};
    for (const Removal& r : removals) {
        EXPECT_EQ(lv_style_remove_prop(&style, r.prop), r.there) << int(r.prop);
        std::erase_if(expected, [&](const auto& e) { return e.first == r.prop; });
        check("after a removal");
    }
    EXPECT_TRUE(lv_style_is_empty(&style));
    // A style emptied by removals must accept new values again.
    lv_style_set_prop(&style, LV_STYLE_WIDTH, lv_style_value_t{42});
    expected = {{LV_STYLE_WIDTH, 42}};
    check("set again once empty");
    lv_style_reset(&style);
    EXPECT_TRUE(lv_style_is_empty(&style));
}

std::string* applied;
// The last field lets the theme treat the object as its base class first. derived_class has 0
// there, so the chain goes no further up.
const lv_obj_class_t inheriting_class = {
    &derived_class, nullptr, nullptr, nullptr, nullptr, "inheriting", 0, 0, 0, 0, 0, 1};
// Records the class the object reports at the time of the call, which for an inherited step is the
// base class.
void theme_apply(lv_theme_t*, lv_obj_t* obj) {
    *applied += std::string(lv_obj_get_class(obj)->name) + ";";
}

TEST_F(Core, ThemeAppliesToNewObjectsAndThroughInheritableClasses) {
    std::string t;
    applied = &t;
    TestDisplay d(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_theme_t th{};
    th.apply_cb = theme_apply;
    lv_display_set_theme(d.disp, &th);
    EXPECT_EQ(t, "obj;");  // the empty default screen
    lv_obj_t* obj = lv_obj_class_create_obj(&inheriting_class, d.screen());
    lv_obj_class_init_obj(obj);
    EXPECT_EQ(t, "obj;derived;inheriting;");
    // The object shows its base class only during that theme step and must have its own class back
    // afterwards.
    EXPECT_EQ(lv_obj_get_class(obj), &inheriting_class);
}

TEST_F(Core, NonWrappingGroupStopsAtTheEnds) {
    TestDisplay d(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_group_t* g = lv_group_create();
    lv_group_set_wrap(g, false);
    lv_obj_t* a = lv_obj_create(d.screen());
    lv_obj_t* b = lv_obj_create(d.screen());
    lv_group_add_obj(g, a);
    lv_group_add_obj(g, b);
    // The first object added to an empty group gets the focus without being asked.
    EXPECT_EQ(lv_group_get_focused(g), a);
    EXPECT_TRUE(lv_obj_has_state(a, LV_STATE_FOCUSED));
    lv_group_focus_prev(g);
    EXPECT_EQ(lv_group_get_focused(g), a);
    lv_group_focus_next(g);
    // The first step reaches the last object, and the second must stay there because wrapping is
    // off.
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), b);
    EXPECT_FALSE(lv_obj_has_state(a, LV_STATE_FOCUSED));
    lv_group_set_editing(g, true);
    EXPECT_TRUE(lv_obj_has_state(b, LV_STATE_EDITED));
    // Deleting the focused object has to hand the focus to the one that remains.
    lv_obj_delete(b);
    EXPECT_EQ(lv_group_get_focused(g), a);
    lv_group_set_wrap(g, true);
    lv_group_delete(g);
}

TEST_F(Core, RendererRunsOnItsOwnThread) {
    EXPECT_EQ(started_threads(), "swdraw/3/4096;");
    // There is no expectation here: the pair only has to return, showing that the lock can be
    // taken and released.
    lv_lock();
    lv_unlock();
}

}  // namespace

namespace {

// Event codes are numbered as the toolkit's 9.3 interface numbers them; a handler compiled
// against either must see the same codes.
TEST(Events, CodesKeepTheirNumbers) {
    struct Code {
        lv_event_code_t code;
        int value;
    };
    // This is a selection of codes, not the full list. A code inserted into the enumeration would
    // shift those after it, so the entries that follow would fail.
    constexpr Code codes[] = {
        {LV_EVENT_ALL, 0},
        {LV_EVENT_PRESSED, 1},
        {LV_EVENT_SHORT_CLICKED, 4},
        {LV_EVENT_SINGLE_CLICKED, 5},
        {LV_EVENT_TRIPLE_CLICKED, 7},
        {LV_EVENT_LONG_PRESSED, 8},
        {LV_EVENT_CLICKED, 10},
        {LV_EVENT_RELEASED, 11},
        {LV_EVENT_SCROLL_BEGIN, 12},
        {LV_EVENT_SCROLL, 15},
        {LV_EVENT_KEY, 17},
        {LV_EVENT_FOCUSED, 19},
        {LV_EVENT_DEFOCUSED, 20},
        {LV_EVENT_HOVER_LEAVE, 25},
        {LV_EVENT_COVER_CHECK, 26},
        {LV_EVENT_DRAW_MAIN, 29},
        {LV_EVENT_DRAW_TASK_ADDED, 34},
        {LV_EVENT_VALUE_CHANGED, 35},
        {LV_EVENT_CANCEL, 39},
        {LV_EVENT_STATE_CHANGED, 40},
        {LV_EVENT_CREATE, 41},
        {LV_EVENT_DELETE, 42},
        {LV_EVENT_CHILD_CREATED, 44},
        {LV_EVENT_SCREEN_LOADED, 48},
        {LV_EVENT_SIZE_CHANGED, 50},
        {LV_EVENT_STYLE_CHANGED, 51},
        {LV_EVENT_LAYOUT_CHANGED, 52},
        {LV_EVENT_GET_SELF_SIZE, 53},
        {LV_EVENT_INVALIDATE_AREA, 54},
        {LV_EVENT_REFR_START, 58},
        {LV_EVENT_RENDER_READY, 61},
        {LV_EVENT_FLUSH_START, 62},
        {LV_EVENT_FLUSH_FINISH, 63},
        {LV_EVENT_VSYNC, 66},
        {LV_EVENT_LAST, 67},
        {LV_EVENT_PREPROCESS, 0x8000},
    };
    for (const Code& c : codes)
        EXPECT_EQ(int(c.code), c.value);
    // Major 9 and minor 3 give 9 * 100 + 3 = 903.
    EXPECT_EQ(LVGL_VERSION_MAJOR * 100 + LVGL_VERSION_MINOR, 903);
}

// The event parameter points at the state before the change. It is copied out here, as the pointer
// is only used during the call.
void record_state(lv_event_t* e) {
    auto* seen = static_cast<std::vector<lv_state_t>*>(lv_event_get_user_data(e));
    seen->push_back(*static_cast<lv_state_t*>(lv_event_get_param(e)));
}

// A state change is reported with the state before it; setting the same state is no change.
TEST_F(Core, StateChangesAreReportedWithThePreviousState) {
    TestDisplay d(8, 8, LV_COLOR_FORMAT_L8);
    lv_obj_t* o = lv_obj_create(d.screen());
    std::vector<lv_state_t> seen;
    lv_obj_add_event_cb(o, record_state, LV_EVENT_STATE_CHANGED, &seen);
    lv_obj_add_state(o, LV_STATE_FOCUSED);
    lv_obj_add_state(o, LV_STATE_FOCUSED);
    lv_obj_add_state(o, LV_STATE_DISABLED);
    lv_obj_remove_state(o, LV_STATE_FOCUSED);
    // Four calls leave three entries: the repeated focus adds none, and the last one shows both
    // states, as they were before the focus was removed.
    EXPECT_EQ(seen, (std::vector<lv_state_t>{LV_STATE_DEFAULT, LV_STATE_FOCUSED,
                                             lv_state_t(LV_STATE_FOCUSED | LV_STATE_DISABLED)}));
    // Deleted here because the callback holds a pointer to the vector, which is destroyed before
    // the display.
    lv_obj_delete(o);
}

}  // namespace
