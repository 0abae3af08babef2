// Ownership of GObject references, signal connections and GLib's ids for the GTK shell. A
// GObjectPtr owns one reference and drops it exactly once; a SignalConnection disconnects its
// handler when it goes away, unless the object has already gone, so a C++ object that receives
// a GObject's signals can never be called after it has been destroyed; an OwnedId ends what
// GLib runs under an id (a main-loop source, an owned or watched bus name) when it goes.
#pragma once

#include <glib-object.h>

#include <utility>

namespace corvane::gtk {

template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a "transfer full" return value).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Adds a reference of its own to an object the caller does not own.
    static GObjectPtr ref(T* object) {
        if (object) g_object_ref(object);
        return GObjectPtr(object);
    }

    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    ~GObjectPtr() { reset(); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to the caller (for "transfer full" parameters).
    T* release() { return std::exchange(object_, nullptr); }

    void reset(T* object = nullptr) {
        if (T* old = std::exchange(object_, object)) g_object_unref(old);
    }

private:
    explicit GObjectPtr(T* object) : object_(object) {}
    T* object_ = nullptr;
};

// One signal handler, disconnected when this owner goes away. The object is held by a weak
// reference, so an owner that outlives its object does not touch freed memory.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong id) : id_(id) {
        g_weak_ref_init(&object_, instance);
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    SignalConnection(SignalConnection&& other) noexcept : id_(std::exchange(other.id_, 0)) {
        g_weak_ref_init(&object_, nullptr);
        if (id_) {
            gpointer o = g_weak_ref_get(&other.object_);
            g_weak_ref_set(&object_, o);
            if (o) g_object_unref(o);
        }
    }
    ~SignalConnection() {
        if (id_) {
            if (gpointer o = g_weak_ref_get(&object_)) {
                if (g_signal_handler_is_connected(o, id_)) g_signal_handler_disconnect(o, id_);
                g_object_unref(o);
            }
        }
        g_weak_ref_clear(&object_);
    }

private:
    GWeakRef object_{};
    gulong id_ = 0;
};

// One id GLib handed out for something it runs until told to stop, stopped once by `Stop`.
template <void (*Stop)(guint)>
class OwnedId {
public:
    OwnedId() = default;
    explicit OwnedId(guint id) : id_(id) {}
    OwnedId(const OwnedId&) = delete;
    OwnedId& operator=(const OwnedId&) = delete;
    OwnedId(OwnedId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    OwnedId& operator=(OwnedId&& other) noexcept {
        if (this != &other) reset(std::exchange(other.id_, 0));
        return *this;
    }
    ~OwnedId() { reset(); }

    guint get() const { return id_; }
    explicit operator bool() const { return id_ != 0; }
    // For an id GLib has ended by itself (a source whose function returned G_SOURCE_REMOVE).
    void forget() { id_ = 0; }
    void reset(guint id = 0) {
        if (guint old = std::exchange(id_, id)) Stop(old);
    }

private:
    guint id_ = 0;
};

inline void remove_source(guint id) { g_source_remove(id); }
using SourceId = OwnedId<remove_source>;

// Connects a C++ member-like callback: `fn` is a captureless lambda or function whose last
// parameter is the `self` pointer given here.
template <class F>
SignalConnection connect(gpointer instance, const char* signal, F fn, gpointer self) {
    gulong id = g_signal_connect(instance, signal, G_CALLBACK(+fn), self);
    return SignalConnection(instance, id);
}

}  // namespace corvane::gtk
