// Change regions: a named shared resource whose age in the REGIONS table
// tells other processes that it changed. A writer enters a region (under
// the region's lock), changes what the region stands for and leaves; leaving
// raises the age and signals the region. A process watching the region
// learns of the change (from the signal, or by checking the age) and its
// OnChange fires once, until it next enters and leaves the region.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pv {

class TSelvoLock;
class TSelvoSQLStore;
class TRegionCloser;

// A subscription; destroying it stops the watching.
class TSelvoWatch {
 public:
  virtual ~TSelvoWatch() = default;
};

class TSelvoRegion {
 public:
  using TChangeEvent = std::function<void(TSelvoRegion&)>;
  virtual ~TSelvoRegion() = default;

  const TChangeEvent& OnChange() const { return onChange_; }
  // Setting a handler starts watching the region; an empty one stops it.
  virtual void SetOnChange(TChangeEvent handler) = 0;
  // Takes the region's lock and reads its age; modes 1 and 2 write, so
  // leaving raises the age and signals the region.
  virtual std::unique_ptr<TRegionCloser> Enter(int mode) = 0;
  // Whether the region changed since this process last left it.
  virtual bool CheckChanged() = 0;

 protected:
  TChangeEvent onChange_;
};

class TRegion : public TSelvoRegion {
 public:
  TRegion(TSelvoSQLStore& store, int32_t id) : store_(store), id_(id) {}
  ~TRegion() override;

  int32_t ID() const { return id_; }
  int32_t LastAge() const { return lastAge_; }
  bool Changed() const { return changed_; }

  void SetOnChange(TChangeEvent handler) override;
  std::unique_ptr<TRegionCloser> Enter(int mode) override;
  bool CheckChanged() override;

 private:
  friend class TRegionCloser;
  // Called by the watch; `known` says the change is certain.
  void Notify(bool known);

  std::unique_ptr<TSelvoWatch> watch_;
  bool changed_ = false;
  TSelvoSQLStore& store_;
  int32_t lastAge_ = -1;
  int32_t id_;
  std::string lockName_;
};

// Leaving a region: destroying the closer writes the new age (for a
// writer), releases the lock and signals the region.
class TRegionCloser {
 public:
  TRegionCloser(TRegion& region, std::unique_ptr<TSelvoLock> lock, bool write);
  ~TRegionCloser();
  TRegionCloser(const TRegionCloser&) = delete;
  TRegionCloser& operator=(const TRegionCloser&) = delete;

  TRegion& Region() const { return region_; }
  bool Write() const { return write_; }

 private:
  TRegion& region_;
  std::unique_ptr<TSelvoLock> lock_;
  bool write_;
};

}  // namespace pv
