// Images from files or descriptors, through the image decoders.
#include "lv_private.h"

static void lv_image_constructor(const lv_obj_class_t*, lv_obj_t* obj);
static void lv_image_destructor(const lv_obj_class_t*, lv_obj_t* obj);
static void lv_image_event(const lv_obj_class_t*, lv_event_t* e);

// The default size is the content size, which depends on the answer to LV_EVENT_GET_SELF_SIZE
// below.
const lv_obj_class_t lv_image_class = {
    &lv_obj_class,
    lv_image_constructor,
    lv_image_destructor,
    lv_image_event,
    nullptr,
    "image",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_image_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

static lv_image_t* as_image(lv_obj_t* obj) {
    return reinterpret_cast<lv_image_t*>(obj);
}

// Only file paths are copies owned by the image; descriptors belong to the caller and are just
// forgotten. The type must still describe the old source when this runs, as it decides about the
// free.
static void free_src(lv_image_t* img) {
    if (img->src_type == LV_IMAGE_SRC_FILE)
        lv_free(const_cast<void*>(img->src));
    img->src = nullptr;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    img->w = img->h = 0;
}

static void lv_image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_image_t* img = as_image(obj);
    img->src = nullptr;
    // free_src reads the type, so it needs a defined value before the first source is set.
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

static void lv_image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    free_src(as_image(obj));
}

static void lv_image_event(const lv_obj_class_t* c, lv_event_t* e) {
    if (lv_obj_event_base(c, e) != LV_RESULT_OK)
        return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_image_t* img = as_image(obj);
    if (e->code == LV_EVENT_GET_SELF_SIZE) {
        auto* p = static_cast<lv_point_t*>(e->param);
        // Takes the larger of the image size and the size already in the event, so a bigger
        // request is not cut down.
        p->x = LV_MAX(p->x, int32_t(img->w));
        p->y = LV_MAX(p->y, int32_t(img->h));
    } else if (e->code == LV_EVENT_DRAW_MAIN && img->src) {
        lv_draw_image_dsc_t d;
        lv_obj_init_draw_image_dsc(obj, LV_PART_MAIN, &d);
        d.src = img->src;
        lv_area_t a;
        lv_obj_get_content_coords(obj, &a);
        lv_draw_image(lv_event_get_layer(e), &d, &a);
    }
}

extern "C" {

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Invalidates before and after the change, because the old and new image may cover different
// areas. A null source clears the image silently, while one the decoders reject clears it with a
// warning.
void lv_image_set_src(lv_obj_t* obj, const void* src) {
    lv_image_t* img = as_image(obj);
    lv_obj_invalidate(obj);
    lv_image_header_t header;
    if (!src || lv_image_decoder_get_info(src, &header) != LV_RESULT_OK) {
        if (src)
            LV_LOG_WARN("failed to get image info");
        if (img->src != src)
            free_src(img);
        img->src = nullptr;
        img->w = img->h = 0;
        lv_obj_refresh_self_size(obj);
        return;
    }
    lv_image_src_t type = lv_image_src_get_type(src);
    // The same descriptor pointer is kept, yet type, size and format below are still updated. The
    // canvas relies on this when its descriptor changes in place.
    if (img->src != src || type == LV_IMAGE_SRC_FILE) {
        // The path is copied before free_src, because the caller may pass the string obtained from
        // lv_image_get_src, which free_src releases.
        const void* keep =
            type == LV_IMAGE_SRC_FILE ? lv_strdup(static_cast<const char*>(src)) : src;
        free_src(img);
        img->src = keep;
    }
    // Set after free_src, which needs the old type and then resets type and size.
    img->src_type = type;
    img->w = header.w;
    img->h = header.h;
    img->cf = lv_color_format_t(header.cf);
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

// For a file this is the image's own copy of the path, valid only until the source changes or the
// image is deleted.
const void* lv_image_get_src(lv_obj_t* obj) {
    return as_image(obj)->src;
}

}  // extern "C"
