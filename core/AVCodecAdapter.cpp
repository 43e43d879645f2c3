/*
 * Sets up the picture decoder for the codec kind of a stream codec number.
 */
#include "core/AVCodecAdapter.h"

namespace core {

AVCodecAdapter::AVCodecAdapter(StreamCodecType codecType) : _codecType(codecType), _decoder(codecKindOf(codecType)) {}

}  // namespace core
