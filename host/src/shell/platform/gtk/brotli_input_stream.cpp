/*
 * Implements a GInputStream subclass that first serves bytes already taken from a Brotli reader
 * and then decodes the rest on demand. Creation makes the object and then fills its state; reads
 * turn to the reader only when the head is used up. GObject handles the instance as raw memory, so
 * the optional state is constructed by hand in the init function and destroyed by hand in
 * finalize.
 */
#include "shell/platform/gtk/brotli_input_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "shell/brotli_reader.h"

namespace {

struct DecodeState {
  larkspire::shell::BrotliReader reader;
  std::vector<unsigned char> head;
  size_t head_offset = 0;
};

struct LarkBrotliStream {
  GInputStream parent_instance;
  std::optional<DecodeState> state;
};

struct LarkBrotliStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(LarkBrotliStream, lark_brotli_stream, G_TYPE_INPUT_STREAM)

gssize brotli_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  // Needs a filled state, which the init function does not provide: the creating function below
  // does.
  auto& state = *reinterpret_cast<LarkBrotliStream*>(stream)->state;
  auto* out = static_cast<unsigned char*>(buffer);
  if (state.head_offset < state.head.size()) {
    // One read never spans head and reader: with 10 head bytes left and room for 64 it returns 10,
    // a short read that GIO permits.
    size_t n = std::min(count, state.head.size() - state.head_offset);
    std::memcpy(out, state.head.data() + state.head_offset, n);
    state.head_offset += n;
    return static_cast<gssize>(n);
  }
  auto n = state.reader.read(std::span(out, count));
  if (!n) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "%s", n.error().c_str());
    return -1;
  }
  return static_cast<gssize>(*n);
}

void brotli_finalize(GObject* object) {
  reinterpret_cast<LarkBrotliStream*>(object)->state.~optional();
  G_OBJECT_CLASS(lark_brotli_stream_parent_class)->finalize(object);
}

void lark_brotli_stream_class_init(LarkBrotliStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = brotli_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = brotli_read;
}

void lark_brotli_stream_init(LarkBrotliStream* self) {
  new (&self->state) std::optional<DecodeState>();
}

}  // namespace

namespace larkspire::shell::gtk {

GInputStream* brotli_input_stream_new(BrotliReader reader, std::vector<unsigned char> head) {
  auto* stream =
      static_cast<LarkBrotliStream*>(g_object_new(lark_brotli_stream_get_type(), nullptr));
  stream->state.emplace(DecodeState{std::move(reader), std::move(head), 0});
  return G_INPUT_STREAM(stream);
}

}  // namespace larkspire::shell::gtk
