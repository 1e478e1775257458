// A module that uses only the public interface: the structures behind the handles stay
// hidden unless the build asks for them, as with the real toolkit.
#undef LV_USE_PRIVATE_API
#define LV_USE_PRIVATE_API 0

#include <gtest/gtest.h>

#include "frame_compare.h"

namespace {

template <typename T>
concept complete = requires {
    sizeof(T);
};

static_assert(!complete<lv_obj_t>);
static_assert(!complete<lv_obj_class_t>);
static_assert(!complete<lv_theme_t>);
static_assert(!complete<lv_event_t>);
static_assert(!complete<lv_image_decoder_t>);
static_assert(!complete<lv_image_decoder_dsc_t>);
static_assert(!complete<lv_label_t>);
// What a public user fills or declares itself stays complete.
static_assert(complete<lv_font_t>);
static_assert(complete<lv_fs_drv_t>);
static_assert(complete<lv_image_dsc_t>);
static_assert(complete<lv_style_t>);

void on_create(lv_event_t* e) {
    ++*static_cast<int*>(lv_event_get_user_data(e));
}

TEST(PublicApi, ObjectsWorkThroughHandlesAlone) {
    lvgl_test::TestDisplay d(16, 8, LV_COLOR_FORMAT_L8);
    lv_obj_t* label = lv_label_create(d.screen());
    int created = 0;
    lv_obj_t* child = nullptr;
    lv_obj_add_event_cb(label, on_create, LV_EVENT_CHILD_CREATED, &created);
    child = lv_obj_create(label);
    lv_label_set_text(label, "ok");
    EXPECT_STREQ(lv_label_get_text(label), "ok");
    EXPECT_EQ(lv_obj_get_parent(child), label);
    EXPECT_TRUE(lv_obj_has_class(label, &lv_label_class));
    EXPECT_EQ(created, 1);
    lv_obj_delete(label);
}

}  // namespace
