// The MessagePack writer, by hand so that the bytes are exactly those
// Terraform writes: integers in their smallest form, fractions as float64,
// unknown as fixext1 type 0, object keys sorted.
#include <bit>
#include <cstdint>
#include <string>

#include "framework/value.h"

namespace tf {
namespace {

// Writes the low `bytes` bytes of v, highest first, and drops the bits above them. PutInt relies
// on that to cut a sign-extended 64-bit pattern down to one, two or four bytes. 443 in two bytes
// gives 01 bb.
void PutBig(std::string* out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Picks the shortest length header. Below fix_max the length is or'ed into the fix byte itself, so
// fix must leave those low bits clear. A c8 of 0 means the family has no one-byte length: 40 items
// in a list take dc 00 28, while a 40-byte string takes d9 28.
void PutHeader(std::string* out, uint64_t n, uint8_t fix, uint8_t fix_max, uint8_t c8, uint8_t c16,
               uint8_t c32) {
  if (n < fix_max) {
    out->push_back(static_cast<char>(fix | n));
  } else if (c8 != 0 && n <= 0xff) {
    out->push_back(static_cast<char>(c8));
    PutBig(out, n, 1);
  } else if (n <= 0xffff) {
    out->push_back(static_cast<char>(c16));
    PutBig(out, n, 2);
  } else {
    out->push_back(static_cast<char>(c32));
    PutBig(out, n, 4);
  }
}

void PutInt(std::string* out, int64_t v) {
  if (v >= 0) {
    uint64_t u = static_cast<uint64_t>(v);
    if (u < 0x80) {
      out->push_back(static_cast<char>(u));
    } else if (u <= 0xff) {
      out->push_back('\xcc');
      PutBig(out, u, 1);
    } else if (u <= 0xffff) {
      out->push_back('\xcd');
      PutBig(out, u, 2);
    } else if (u <= 0xffffffff) {
      out->push_back('\xce');
      PutBig(out, u, 4);
    } else {
      out->push_back('\xcf');
      PutBig(out, u, 8);
    }
    return;
  }
  uint64_t bits = static_cast<uint64_t>(v);
  // Values from -32 to -1 are their own low byte: -32 is e0, while -33 needs d0 df.
  if (v >= -32) {
    out->push_back(static_cast<char>(bits & 0xff));
  } else if (v >= INT8_MIN) {
    out->push_back('\xd0');
    PutBig(out, bits, 1);
  } else if (v >= INT16_MIN) {
    out->push_back('\xd1');
    PutBig(out, bits, 2);
  } else if (v >= INT32_MIN) {
    out->push_back('\xd2');
    PutBig(out, bits, 4);
  } else {
    out->push_back('\xd3');
    PutBig(out, bits, 8);
  }
}

// Null and unknown are settled before the kinds are compared, since both may stand for a value of
// any type.
void PutValue(std::string* out, const Value& v, const Type& t) {
  if (v.IsNull()) {
    out->push_back('\xc0');
    return;
  }
  if (v.IsUnknown()) {
    // The explicit length keeps the two zero bytes, where a plain C string would end.
    out->append("\xd4\x00\x00", 3);
    return;
  }
  // A value of another kind than its type cannot be written; null is the
  // one value every type has.
  if (v.kind() != t.kind()) {
    out->push_back('\xc0');
    return;
  }
  switch (t.kind()) {
    case Type::Kind::kBool:
      out->push_back(v.AsBool() ? '\xc3' : '\xc2');
      return;
    case Type::Kind::kNumber:
      if (v.AsNumber().is_int) {
        PutInt(out, v.AsNumber().i);
      } else {
        out->push_back('\xcb');
        PutBig(out, std::bit_cast<uint64_t>(v.AsNumber().d), 8);
      }
      return;
    case Type::Kind::kString:
      PutHeader(out, v.AsString().size(), 0xa0, 32, 0xd9, 0xda, 0xdb);
      out->append(v.AsString());
      return;
    case Type::Kind::kList:
      PutHeader(out, v.AsList().size(), 0x90, 16, 0, 0xdc, 0xdd);
      for (const Value& e : v.AsList()) PutValue(out, e, t.elem());
      return;
    case Type::Kind::kObject:
      // The count and the loop both follow the type, so the header matches the pairs written even
      // when the value lacks an attribute.
      PutHeader(out, t.attrs().size(), 0x80, 16, 0, 0xde, 0xdf);
      for (const auto& [name, at] : t.attrs()) {
        PutHeader(out, name.size(), 0xa0, 32, 0xd9, 0xda, 0xdb);
        out->append(name);
        PutValue(out, v.Attr(name), at);
      }
      return;
  }
}

}  // namespace

std::string EncodeMsgpack(const Value& v, const Type& type) {
  std::string out;
  PutValue(&out, v, type);
  return out;
}

}  // namespace tf
