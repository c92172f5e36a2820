/*
 * Holds the seek arithmetic, size queries and copy plumbing that the stream classes call, so that
 * clamping and size reporting work alike in them.
 */
#include "application/winapp/foundation/streams/StreamBase.h"

#include <algorithm>

#include "application/winapp/foundation/streams/CopyStream.h"

LARGE_INTEGER StreamOffset(std::uint64_t v) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(v);
  return li;
}

bool StreamSeekTarget(std::int64_t move, DWORD origin, std::uint64_t position, std::uint64_t size,
                      std::uint64_t* target) {
  std::uint64_t from;
  switch (origin) {
    case STREAM_SEEK_SET:
      from = 0;
      break;
    case STREAM_SEEK_CUR:
      from = position;
      break;
    case STREAM_SEEK_END:
      from = size;
      break;
    default:
      return false;
  }
  std::uint64_t t;
  if (move < 0) {
    // Negating in unsigned arithmetic also handles the lowest int64 value, whose negation does not
    // fit a signed one.
    const std::uint64_t back = 0 - static_cast<std::uint64_t>(move);
    t = origin == STREAM_SEEK_SET || back > from ? 0 : from - back;
  } else {
    t = from + static_cast<std::uint64_t>(move);
    // A sum that wrapped around is smaller than from; it is set to the maximum so that the clamp
    // below yields the end.
    if (t < from) t = UINT64_MAX;
  }
  *target = std::min(t, size);
  return true;
}

HRESULT GetStreamSize(IStream* s, std::uint64_t* size) {
  // The cast looks across to a sibling base of the same object, so it adds no reference to
  // release.
  if (auto* quick = dynamic_cast<StreamSizeSource*>(s)) return quick->GetSize(size);
  STATSTG st;
  const HRESULT hr = s->Stat(&st, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  *size = st.cbSize.QuadPart;
  return S_OK;
}

HRESULT StatOverPart(IStream* part, STATSTG* stat, DWORD flags, std::uint64_t size) {
  const HRESULT hr = part->Stat(stat, flags);
  if (FAILED(hr)) return hr;
  stat->cbSize.QuadPart = size;
  return hr;
}

HRESULT CopyByReading(IStream* source, IStream* target, std::uint64_t count, ULARGE_INTEGER* read,
                      ULARGE_INTEGER* written) {
  std::uint64_t r = 0, w = 0;
  const HRESULT hr = CopyStream(source, target, count, &r, &w);
  // The totals are stored on failure too, so the caller can learn how much was copied before it.
  if (read) read->QuadPart = r;
  if (written) written->QuadPart = w;
  return hr;
}
