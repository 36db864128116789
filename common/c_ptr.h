// Ownership of a resource a C library hands out: c_ptr<T, free_fn> frees the
// pointer with free_fn when its owner goes (a null pointer is never passed).
// Every unit owns its C resources with it instead of a deleter of its own.
#pragma once

#include <cstdio>
#include <memory>

namespace cvha {

template <auto free_fn>
struct c_free {
    template <typename T>
    void operator()(T* p) const noexcept {
        if (p != nullptr) (void)free_fn(p);
    }
};

template <typename T, auto free_fn>
using c_ptr = std::unique_ptr<T, c_free<free_fn>>;

// The two owners of FILE streams: one opened by fopen/fdopen, one by popen.
// A caller that needs pclose's status calls it on release().
using file_ptr = c_ptr<FILE, ::fclose>;
using pipe_ptr = c_ptr<FILE, ::pclose>;

}  // namespace cvha
