// What a test needs to know about the build it runs in: the ThreadSanitizer
// build runs the code many times slower than the others.
#pragma once

namespace testsupport {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizerBuild = true;
#else
constexpr bool kThreadSanitizerBuild = false;
#endif

// A wait that a test keeps short on purpose, where a miss changes what the
// code under test does (a ready wait that the product keeps long), is
// stretched by this factor, so that the slowest build does not miss it.
constexpr int kSlowBuildFactor = kThreadSanitizerBuild ? 10 : 1;

}  // namespace testsupport
