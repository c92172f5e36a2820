// Storage of counted objects: the heap, or the class's block pool when T asks for one with
//   static constexpr bool kUseBlockPool = true;
// The most-derived classes are final, so their deleting destructor always frees exactly
// sizeof(most-derived class) and every object of a pooled class comes from and returns to the
// pool of T.
#pragma once

#include "application/winapp/foundation/FixedBlockPool.h"

namespace pelmor::detail {
template <class T>
concept UsesBlockPool = requires { requires static_cast<bool>(T::kUseBlockPool); };

template <class T, class MostDerived>
void* AllocateObject(std::size_t size) noexcept {
  if constexpr (UsesBlockPool<T>)
    return ClassBlockPool<T, sizeof(MostDerived)>::Allocate(size);
  else
    return ::operator new(size, std::nothrow);
}

template <class T, class MostDerived>
void FreeObject(void* p) noexcept {
  if constexpr (UsesBlockPool<T>)
    ClassBlockPool<T, sizeof(MostDerived)>::Free(p, sizeof(MostDerived));
  else
    ::operator delete(p);
}
}  // namespace pelmor::detail

// The block pool that serves the objects of T made through RCObject2<T, Param>.
template <class T, class Param = NullStruct>
using RCObjectBlockPool = ClassBlockPool<T, sizeof(RCObject2<T, Param>)>;

template <class T, class Param>
void* RCObject2<T, Param>::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return pelmor::detail::AllocateObject<T, RCObject2>(size);
}

template <class T, class Param>
void RCObject2<T, Param>::operator delete(void* p) noexcept {
  pelmor::detail::FreeObject<T, RCObject2>(p);
}

template <class T, class Param>
void RCObject2<T, Param>::operator delete(void* p, const std::nothrow_t&) noexcept {
  pelmor::detail::FreeObject<T, RCObject2>(p);
}

template <class T, class Param>
void* RCObject2Ex<T, Param>::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return pelmor::detail::AllocateObject<T, RCObject2Ex>(size);
}

template <class T, class Param>
void RCObject2Ex<T, Param>::operator delete(void* p) noexcept {
  pelmor::detail::FreeObject<T, RCObject2Ex>(p);
}

template <class T, class Param>
void RCObject2Ex<T, Param>::operator delete(void* p, const std::nothrow_t&) noexcept {
  pelmor::detail::FreeObject<T, RCObject2Ex>(p);
}
