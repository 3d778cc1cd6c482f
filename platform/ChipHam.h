// Hardware::ChipHam: the base of every chip hardware-access model. It is an entity with a
// name (used as the object name in trace lines) and a list of registered reactors; subclasses
// add their attributes and the callbacks of their own reactor classes. The generic cache and
// read/write operations are part of the platform's interface; chip DMA HAMs inherit them
// unchanged and never call them.
#pragma once

#include "cmicdma/PlatformExport.h"
#include "runtime/Notifier.h"
#include "runtime/Types.h"

namespace Hardware {

class CMICDMA_PLATFORM_EXPORT ChipHam : public Zel::Entity {
 public:
  // A reactor on a HAM. Bound with notifierIs(), it is on the HAM's list of registered
  // reactors; isRegisteredNotifieeIs(false) takes it off the list (it stays bound to its HAM,
  // and notifier() still names it) and isRegisteredNotifieeIs(true) puts it back.
  class NotifieeConst : public Zel::BasicNotifieeConst<ChipHam> {
   public:
    bool isRegisteredNotifiee() const { return boundEntity() != nullptr; }
    void isRegisteredNotifieeIs(bool registered) {
      bindTo(registered ? notifier().ptr() : nullptr);
    }
  };
  using Notifiee = Zel::BasicNotifiee<ChipHam, NotifieeConst>;

  explicit ChipHam(Zel::Name const& name) : Entity(name) {}
  ~ChipHam() override = default;

  // The name of attribute `attributeId`; ChipHam itself declares none.
  virtual Zel::String8 attributeString(Zel::U32 attributeId) const;

  virtual void doRead() {}
  virtual void doWrite() {}
  virtual void doCompare() {}
  virtual void doReadToCache() {}
  virtual void doWriteToCache() {}
  virtual void doReadFromCache() {}
};

}  // namespace Hardware
