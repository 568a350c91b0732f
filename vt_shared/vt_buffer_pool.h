#pragma once
// Buffer pools of the capture elements' source pads, held in shared pointers.
//
// Plain functions compiled into each plug-in that uses them; like every
// symbol of the static libraries they stay hidden inside that plug-in, so two
// plug-ins loaded in one process never bind to each other's copy.
#include <gst/gst.h>

#include <memory>

// Deleter of a shared pool pointer: a null pool is left alone; an active pool
// is deactivated first (which wakes anyone waiting on it), then unreferenced.
void buffer_pool_deleter(GstBufferPool* pool);

// Takes ownership of one reference to pool; empty for a null pool.
std::shared_ptr<GstBufferPool> vt_make_buffer_pool_ptr(GstBufferPool* pool);

// A free buffer from the pool, owned by the caller; null when there is no
// pool, the pool is inactive or flushing, or every buffer is in use. Never
// waits for a buffer to come back: a live source drops what it cannot place
// instead of stalling its capture thread (and a stop can never hang here).
// Records nothing; the caller reports the failure.
GstBuffer* vt_get_free_buffer(const std::shared_ptr<GstBufferPool>& pool);
