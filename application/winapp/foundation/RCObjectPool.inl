// Storage of RCObject2 objects: the heap, or the class's block pool when T asks for one.
#pragma once

template <class T, class Param>
void* RCObject2<T, Param>::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return ::operator new(size, std::nothrow);
}

template <class T, class Param>
void RCObject2<T, Param>::operator delete(void* p) noexcept {
  ::operator delete(p);
}
