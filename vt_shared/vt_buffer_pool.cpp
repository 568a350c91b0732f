#include "vt_shared/vt_buffer_pool.h"

void buffer_pool_deleter(GstBufferPool* pool)
{
    if (!pool)
        return;
    if (gst_buffer_pool_is_active(pool))
        gst_buffer_pool_set_active(pool, FALSE);
    gst_object_unref(pool);
}

std::shared_ptr<GstBufferPool> vt_make_buffer_pool_ptr(GstBufferPool* pool)
{
    if (!pool)
        return {};
    return std::shared_ptr<GstBufferPool>(pool, buffer_pool_deleter);
}

GstBuffer* vt_get_free_buffer(const std::shared_ptr<GstBufferPool>& pool)
{
    if (!pool)
        return nullptr;
    GstBufferPoolAcquireParams params{};
    params.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
    GstBuffer* buffer = nullptr;
    if (gst_buffer_pool_acquire_buffer(pool.get(), &buffer, &params) != GST_FLOW_OK)
        return nullptr;
    return buffer;
}
