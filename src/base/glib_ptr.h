#pragma once
// RAII owners for GLib memory and GObject references.
//
//   GRef<T>      a strong reference to a GObject; adopt_gref() takes over a
//                reference the caller already owns (a "transfer full" return),
//                retain_gref() adds one of its own. Floating references are sunk.
//   GUnique<T>   a unique_ptr with the matching GLib free function.
//   GErrorOut    an out-pointer helper for GError** arguments.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace tamble {

template <class T>
class GRef {
 public:
  GRef() = default;
  GRef(std::nullptr_t) {}
  GRef(const GRef& other) : ptr_(other.ptr_) {
    if (ptr_) g_object_ref(ptr_);
  }
  GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~GRef() {
    if (ptr_) g_object_unref(ptr_);
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Gives the reference up to a "transfer full" consumer.
  T* release() { return std::exchange(ptr_, nullptr); }
  void reset() { GRef().swap_with(*this); }

  template <class U>
  friend GRef<U> adopt_gref(U* ptr);
  template <class U>
  friend GRef<U> retain_gref(U* ptr);

 private:
  void swap_with(GRef& other) { std::swap(ptr_, other.ptr_); }
  T* ptr_ = nullptr;
};

template <class T>
GRef<T> adopt_gref(T* ptr) {
  GRef<T> ref;
  if (ptr && g_object_is_floating(ptr)) g_object_ref_sink(ptr);
  ref.ptr_ = ptr;
  return ref;
}

template <class T>
GRef<T> retain_gref(T* ptr) {
  GRef<T> ref;
  if (ptr) g_object_ref_sink(ptr);
  ref.ptr_ = ptr;
  return ref;
}

template <class T>
struct GDeleter;
template <>
struct GDeleter<GError> {
  void operator()(GError* p) const { g_error_free(p); }
};
template <>
struct GDeleter<char> {
  void operator()(char* p) const { g_free(p); }
};
template <>
struct GDeleter<char*> {
  void operator()(char** p) const { g_strfreev(p); }
};
template <>
struct GDeleter<GVariant> {
  void operator()(GVariant* p) const { g_variant_unref(p); }
};
template <>
struct GDeleter<GBytes> {
  void operator()(GBytes* p) const { g_bytes_unref(p); }
};
template <>
struct GDeleter<GRegex> {
  void operator()(GRegex* p) const { g_regex_unref(p); }
};
template <>
struct GDeleter<GMatchInfo> {
  void operator()(GMatchInfo* p) const { g_match_info_free(p); }
};
template <>
struct GDeleter<GMainContext> {
  void operator()(GMainContext* p) const { g_main_context_unref(p); }
};
template <>
struct GDeleter<GMainLoop> {
  void operator()(GMainLoop* p) const { g_main_loop_unref(p); }
};
template <>
struct GDeleter<GSource> {
  void operator()(GSource* p) const { g_source_unref(p); }
};
template <>
struct GDeleter<GVariantType> {
  void operator()(GVariantType* p) const { g_variant_type_free(p); }
};
template <>
struct GDeleter<GHashTable> {
  void operator()(GHashTable* p) const { g_hash_table_unref(p); }
};

template <class T>
using GUnique = std::unique_ptr<T, GDeleter<T>>;

// Usage: GErrorOut err; f(..., err.out()); if (err) use err->message.
class GErrorOut {
 public:
  GError** out() { return &ptr_; }
  GError* get() const { return ptr_; }
  GError* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  ~GErrorOut() {
    if (ptr_) g_error_free(ptr_);
  }

 private:
  GError* ptr_ = nullptr;
};

}  // namespace tamble
