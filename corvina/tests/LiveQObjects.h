// Every QObject alive in the process, tracked through QtCore's object hooks:
// the table that QtCore exports for debugging tools (qtHookData, stable
// through Qt 5) names a function it calls as each QObject is constructed and
// one it calls as each is destroyed. A test counts the objects of a class
// that outlive whatever should have owned them, which no memory figure shows
// as soundly (allocators differ between builds, and Qt caches grow).
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <mutex>
#include <unordered_set>

extern quintptr Q_CORE_EXPORT qtHookData[];

namespace fixture {

class LiveQObjects {
 public:
  LiveQObjects() {
    EXPECT_EQ(instance_, nullptr);
    // The layout of the table: version, size, Qt version, then the add and
    // remove hooks; an older or a shorter table has no object hooks.
    EXPECT_GE(qtHookData[kHookDataVersion], 1u);
    EXPECT_GT(qtHookData[kHookDataSize], static_cast<quintptr>(kRemoveQObject));
    EXPECT_EQ(qtHookData[kAddQObject], 0u);
    EXPECT_EQ(qtHookData[kRemoveQObject], 0u);
    instance_ = this;
    qtHookData[kAddQObject] = reinterpret_cast<quintptr>(&Added);
    qtHookData[kRemoveQObject] = reinterpret_cast<quintptr>(&Removed);
  }
  ~LiveQObjects() {
    qtHookData[kAddQObject] = 0;
    qtHookData[kRemoveQObject] = 0;
    instance_ = nullptr;
  }
  LiveQObjects(const LiveQObjects&) = delete;
  LiveQObjects& operator=(const LiveQObjects&) = delete;

  // The objects of class T (or derived from it) constructed since this
  // tracker was and still alive. Call it while no other thread constructs
  // or destroys objects: an object under construction is not yet a T.
  template <typename T>
  int Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (QObject* object : objects_) {
      if (qobject_cast<T*>(object) != nullptr) ++count;
    }
    return count;
  }

 private:
  // Indexes into qtHookData.
  static constexpr int kHookDataVersion = 0;
  static constexpr int kHookDataSize = 1;
  static constexpr int kAddQObject = 3;
  static constexpr int kRemoveQObject = 4;

  // Any thread that constructs or destroys a QObject.
  static void Added(QObject* object) {
    std::lock_guard<std::mutex> lock(instance_->mutex_);
    instance_->objects_.insert(object);
  }
  static void Removed(QObject* object) {
    std::lock_guard<std::mutex> lock(instance_->mutex_);
    instance_->objects_.erase(object);
  }

  static inline LiveQObjects* instance_ = nullptr;
  mutable std::mutex mutex_;
  std::unordered_set<QObject*> objects_;
};

}  // namespace fixture
