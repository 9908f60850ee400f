#pragma once

// Owning pointers for the GLib and GObject handles the shell keeps, so that an early return never leaks one.

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace herald::desktop::shell {

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object) {
            g_object_unref(object);
        }
    }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};

using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
    void operator()(GError* error) const
    {
        if (error) {
            g_error_free(error);
        }
    }
};

using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

} // namespace herald::desktop::shell
