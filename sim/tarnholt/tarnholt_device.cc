/*
 * Simulates a USB scanner driven by command packets on one bulk OUT endpoint. BulkOut logs a
 * packet, splits it into little-endian words and passes them to Handle, which changes the device's
 * state or queues replies, images and memory blocks through Answer on the single IN stream. A
 * block write takes two steps: command 7 stores the offset, then OUT data goes to TakeBlockData
 * until the block is full. Images come from NextImage and leave through SendImage as a header
 * followed by pixels. The setters and getters at the end reach the same state through Update and
 * Inspect.
 */
#include "sim/tarnholt/tarnholt_device.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sim::tarnholt {
namespace {

using platform::usb::DeviceDescriptor;
using platform::usb::EndpointType;
using vendor_device::Reply;

// Answers queued and not read are kept up to this many; a host that never
// reads loses the oldest, as a device's buffer overruns.
constexpr size_t kMaxQueuedAnswers = 64;
// Packets kept in the raw log.
constexpr size_t kMaxLoggedPackets = 4096;
// A lying header's data is sent up to this many bytes, so a script cannot
// make the device allocate gigabytes.
constexpr uint32_t kMaxDeclaredBytes = 16u << 20;

DeviceDescriptor Describe(const TarnholtOptions& o) {
  DeviceDescriptor d;
  d.vendor_id = kTarnholtVendorId;
  d.product_id = o.product_id;
  d.serial = o.serial;
  d.product = o.identity.device_name;
  // The pipe-file driver numbers pipes in descriptor order: IN first, but
  // the G1 lists its OUT endpoint first.
  d.endpoints = {{kImageEndpoint, EndpointType::kBulk, 512},
                 {kCommandEndpoint, EndpointType::kBulk, 512}};
  if (o.product_id == kG1ProductId) std::swap(d.endpoints[0], d.endpoints[1]);
  d.binding = platform::usb::DriverBinding::kWinUsb;
  return d;
}

// Low byte first: 10 01 00 00 in hex reads as 0x110, or 272. The caller must make sure that four
// bytes follow the offset.
uint32_t WordAt(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// The inverse of WordAt; the buffer must already reach offset + 4, as nothing is grown here.
void PutWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (size_t k = 0; k < 4; ++k) bytes[offset + k] = static_cast<uint8_t>(value >> (8 * k));
}

// Relies on a zero-filled block: only the text itself is copied, so the zeros behind it end the
// field. A text of 40 characters is cut to 31.
void PutText(std::vector<uint8_t>& bytes, size_t offset, const std::string& text) {
  // Each field keeps its terminating zero within its 32 bytes.
  const size_t n = std::min<size_t>(text.size(), 31);
  std::memcpy(bytes.data() + offset, text.data(), n);
}

// A diagonal gradient that moves with the frame number, so consecutive
// frames differ.
std::vector<uint8_t> Gradient(int width, int height, int64_t frame) {
  // Grays wrap at 256: x 250, y 5 and frame 3 add up to 263, which is stored as 7.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          static_cast<uint8_t>((x + 2 * y + frame) & 0xFF);
    }
  }
  return pixels;
}

}  // namespace

// Describe reads the options before they are moved from, because the base class is initialised
// ahead of the members.
TarnholtDevice::TarnholtDevice(TarnholtOptions options)
    : VendorDevice(Describe(options)), options_(std::move(options)) {
  // A working copy: command 2 and SetRegister change registers_, while options_.registers keeps
  // the starting values.
  registers_ = options_.registers;
  AddStream(kImageEndpoint, kMaxQueuedAnswers);
}

// Silencing counts queued pieces, not commands. With a count of 1, an image loses its header but
// its pixels still go out.
void TarnholtDevice::Answer(std::vector<uint8_t> bytes) {
  if (silenced_ > 0) {
    --silenced_;
    return;
  }
  stream(kImageEndpoint)->Push(std::move(bytes));
}

void TarnholtDevice::AnswerReply(std::array<uint32_t, 4> words) {
  std::vector<uint8_t> reply(kReplySize, 0);
  for (size_t k = 0; k < words.size(); ++k) PutWord(reply, 4 * k, words[k]);
  Answer(std::move(reply));
}

Reply TarnholtDevice::BulkOut(uint8_t endpoint, std::span<const uint8_t> data, platform::Millis) {
  if (endpoint != kCommandEndpoint) return Reply::Stall();
  // Must come before the size check, since block data may have any length. While a block write is
  // open, even a packet shaped like a command counts as data and is not logged.
  if (block_offset_) return TakeBlockData(data);
  if (data.size() != kPacketSize) return Reply::Stall();
  RawPacket raw{};
  std::copy(data.begin(), data.end(), raw.begin());
  // Logging comes before Handle, so the log also shows commands that end in a stall.
  if (log_.size() == kMaxLoggedPackets) log_.pop_front();
  log_.push_back(raw);
  std::array<uint32_t, 8> words{};
  for (size_t k = 0; k < words.size(); ++k) words[k] = WordAt(data, 4 * k);
  return Handle(words) ? Reply::Done(data.size()) : Reply::Stall();
}

// The 4096 data bytes of a block write may come in pieces; the reply
// follows the last of them.
Reply TarnholtDevice::TakeBlockData(std::span<const uint8_t> data) {
  // With 4000 bytes held and 512 arriving, 96 are taken and reported as done; the other 416 are
  // not kept.
  const size_t wanted = TarnholtNvm::kBlockSize - block_data_.size();
  const size_t taken = std::min(wanted, data.size());
  block_data_.insert(block_data_.end(), data.begin(),
                     data.begin() + static_cast<std::ptrdiff_t>(taken));
  if (block_data_.size() == TarnholtNvm::kBlockSize) {
    // Under write protection the memory stays as it was, yet the reply still carries status 0, as
    // for a completed write.
    const bool written =
        nvm_write_protected_ || options_.nvm.WriteBlock(*block_offset_, block_data_);
    // Clearing the offset ends the data phase, so the next OUT transfer is read as a command
    // again.
    block_offset_.reset();
    block_data_.clear();
    AnswerReply({written ? 0u : 1u, 0, 0, 0});
  }
  return Reply::Done(taken);
}

// False makes BulkOut stall the transfer; true accepts the packet, whether or not an answer was
// queued.
bool TarnholtDevice::Handle(const std::array<uint32_t, 8>& w) {
  const uint32_t command = w[0];
  switch (command) {
    case 0:
    case 5:
    case 10:
      SendImage(command);
      return true;
    case 2:
      // The register's address is in the high half and its value in the low half: 0x00340140 sets
      // register 0x34 to 0x0140.
      registers_[static_cast<uint16_t>(w[1] >> 16)] = static_cast<uint16_t>(w[1] & 0xFFFF);
      if (IsG1()) AnswerReply({0, 0, 0, 0});
      return true;
    case 3: {
      // A register that was never set reads as 0.
      const auto it = registers_.find(static_cast<uint16_t>(w[1]));
      AnswerReply({it == registers_.end() ? 0u : it->second, 0, 0, 0});
      return true;
    }
    case 4:
      ++resets_;
      // Drops answers the host has not read yet, so they can't be taken for replies to later
      // commands. Registers, window and memory survive this reset.
      stream(kImageEndpoint)->Clear();
      light_ = {};
      return true;
    case 7:
      // The offset must lie inside the memory and on a block boundary: 100 stalls, and no data
      // phase begins.
      if (w[1] >= options_.nvm.size() || w[1] % TarnholtNvm::kBlockSize != 0) return false;
      block_offset_ = w[1];
      return true;
    case 8: {
      std::vector<uint8_t> block(TarnholtNvm::kBlockSize);
      // Reading before anything is queued means a bad offset stalls without leaving a stray status
      // reply. On success the host gets two answers, status and then data.
      if (!options_.nvm.ReadBlock(w[1], block)) return false;
      AnswerReply({0, 0, 0, 0});
      Answer(std::move(block));
      return true;
    }
    case 13:
      // The G1's light has no level: {13, on}.
      light_ = IsG1() ? Light{0, w[1] != 0} : Light{w[1], w[2] != 0};
      return true;
    // All three commands fill the same window_, so the last one sent applies to whichever image
    // command follows.
    case 16:  // still window
    case 17:  // preview window
    case 18:  // roll window
      // The window packet: y, x, width, height, parameter, exposure, flags.
      window_ = CaptureWindow{w[2], w[1], w[3], w[4], w[6]};
      return true;
    case 20:
      // Protected memory accepts the write without storing it, but an offset out of range still
      // stalls. The value is in w[1] and the offset in w[2], whereas command 21 has its offset in
      // w[1].
      if (nvm_write_protected_) return w[2] < options_.nvm.size();
      return options_.nvm.WriteByte(w[2], static_cast<uint8_t>(w[1]));
    case 21: {
      uint8_t value = 0;
      if (!options_.nvm.ReadByte(w[1], &value)) return false;
      AnswerReply({value, 0, 0, 0});
      return true;
    }
    case 23: {
      if (!IsG1() || w[1] >= kG1PageSize) return false;
      std::vector<uint8_t> block(kG1PageBlock, 0);
      // A start near the page's end leaves less than a block to copy; zeros fill the rest, so the
      // answer keeps its length.
      const size_t n = std::min<size_t>(kG1PageBlock, kG1PageSize - w[1]);
      std::copy_n(options_.g1_page.begin() + w[1], n, block.begin());
      Answer(std::move(block));
      return true;
    }
    case 32: {
      std::vector<uint8_t> block = IdentityBlock();
      if (IsG1() && w[1] == 32 && w[2] == 0) {
        const TarnholtIdentity& id = options_.identity;
        block = G1ShortIdentity(id.firmware_date_1, id.firmware_date_2, id.device_name,
                                id.firmware_version);
      }
      // w[1] is the length asked for, and at length 32 w[2] chooses between identity text and
      // unique ID. Other combinations are accepted without an answer.
      if (w[1] == kIdentitySize) {
        Answer(std::move(block));
      } else if (w[1] == 32 && w[2] == 0) {
        // Unless the G1's short identity replaced the block, these 32 bytes are its first field,
        // the first firmware date.
        block.resize(32);
        Answer(std::move(block));
      } else if (w[1] == 32 && w[2] == 1) {
        std::vector<uint8_t> id(32, 0);
        id[0] = 1;
        std::copy(options_.identity.unique_id.begin(), options_.identity.unique_id.end(),
                  id.begin() + 1);
        Answer(std::move(id));
      }
      return true;
    }
    case 35:
      secure_tests_.push_back({w[1], w[2], w[3], w[4], w[5], w[6]});
      return true;
    case 36:
      AnswerReply(options_.fuses);
      return true;
    default:
      return true;  // logged, no answer
  }
}

// Queued images come first, then the image source, then a default whose empty pixels SendImage
// fills with the gradient. A queued image goes out as scripted, whatever the window says.
ScriptedImage TarnholtDevice::NextImage(uint32_t command) {
  if (!scripted_.empty()) {
    ScriptedImage image = std::move(scripted_.front());
    scripted_.pop_front();
    return image;
  }
  ImageRequest request;
  request.command = command;
  request.frame_number = frames_;
  request.light_on = light_.on;
  if (IsG1()) {
    // The G1 programs its window into registers, never by command 17: its
    // page says the size, for a scene as for the gradient. A blank page's
    // 0xFFFF is cut so the device itself stays small.
    request.window_width = std::min<int>(G1PageWord(options_.g1_page, 0x34), 4096);
    request.window_height = std::min<int>(G1PageWord(options_.g1_page, 0x36), 4096);
  } else if (window_) {
    request.window_width = static_cast<int>(window_->width);
    request.window_height = static_cast<int>(window_->height);
  }
  if (command == 5 && !IsG1()) {
    // Previews come at half resolution: the host halves the region too
    // (the G1's reads are sized by its page alone).
    request.subsample = 2;
    // Halved before the source is called, so a window of 640 by 480 reaches it as 320 by 240.
    request.window_width /= 2;
    request.window_height /= 2;
  }
  if (source_) return source_(request);
  ScriptedImage image;
  if (IsG1()) {
    image.width = request.window_width;
    image.height = request.window_height;
    return image;
  }
  // A missing window, or one with a side outside 1 to 4096, falls back to the default size; 5000
  // by 300 does so.
  const bool windowed = request.window_width > 0 && request.window_height > 0 &&
                        request.window_width <= 4096 && request.window_height <= 4096;
  image.width = windowed ? request.window_width : options_.default_width;
  image.height = windowed ? request.window_height : options_.default_height;
  return image;
}

void TarnholtDevice::SendImage(uint32_t command) {
  ScriptedImage image = NextImage(command);
  // Counted after NextImage, so a source sees 0 for the first image while the gradient uses 1.
  // Silent images count too.
  ++frames_;
  if (image.silent) return;
  const size_t pixels = static_cast<size_t>(std::max(image.width, 0)) *
                        static_cast<size_t>(std::max(image.height, 0));
  if (image.pixels.empty()) image.pixels = Gradient(image.width, image.height, frames_);
  // A script may declare a byte count that disagrees with the width and height, which are still
  // sent as they are.
  const uint32_t count = image.declared_bytes.value_or(static_cast<uint32_t>(pixels));
  std::vector<uint8_t> header(kReplySize, 0);
  PutWord(header, 0, count);
  PutWord(header, 4, static_cast<uint32_t>(image.width));
  PutWord(header, 8, static_cast<uint32_t>(image.height));
  Answer(std::move(header));
  if (count == 0 || image.header_only) return;
  size_t sent = std::min(count, kMaxDeclaredBytes);
  if (IsG1()) sent = G1PaddedLength(sent);
  // The data follows the declared count, not the picture: 100 by 100 pixels declared as 12000
  // bytes get at least 2000 zeros appended, and a smaller count cuts them.
  image.pixels.resize(sent, 0);
  Answer(std::move(image.pixels));
}

// Fields start 32 bytes apart, matching the limit in PutText. The unique ID is not among them;
// command 32 sends it separately.
std::vector<uint8_t> TarnholtDevice::IdentityBlock() const {
  std::vector<uint8_t> block(kIdentitySize, 0);
  const TarnholtIdentity& id = options_.identity;
  PutText(block, 0, id.firmware_date_1);
  PutText(block, 32, id.firmware_date_2);
  PutText(block, 64, id.firmware_version);
  PutText(block, 96, id.serial);
  PutText(block, 128, id.device_name);
  return block;
}

// Each queued image serves one image command, in the order queued.
void TarnholtDevice::QueueImage(ScriptedImage image) {
  Update([&] { scripted_.push_back(std::move(image)); });
}

void TarnholtDevice::SetNvmWriteProtected(bool on) {
  Update([&] { nvm_write_protected_ = on; });
}

void TarnholtDevice::SetImageSource(ImageSource source) {
  Update([&] { source_ = std::move(source); });
}

// Replaces what is left of an earlier count instead of adding to it; a negative count means none.
void TarnholtDevice::SilenceAnswers(int count) {
  Update([&] { silenced_ = std::max(count, 0); });
}

std::vector<TarnholtDevice::RawPacket> TarnholtDevice::PacketLog() const {
  return Inspect([&] { return std::vector<RawPacket>(log_.begin(), log_.end()); });
}

void TarnholtDevice::ClearPacketLog() {
  Update([&] { log_.clear(); });
}

std::vector<uint32_t> TarnholtDevice::CommandLog() const {
  return Inspect([&] {
    std::vector<uint32_t> commands;
    for (const RawPacket& p : log_) commands.push_back(WordAt(p, 0));
    return commands;
  });
}

TarnholtDevice::Light TarnholtDevice::light() const {
  return Inspect([&] { return light_; });
}

std::optional<TarnholtDevice::CaptureWindow> TarnholtDevice::capture_window() const {
  return Inspect([&] { return window_; });
}

std::map<uint16_t, uint16_t> TarnholtDevice::registers() const {
  return Inspect([&] { return registers_; });
}

void TarnholtDevice::SetRegister(uint16_t address, uint16_t value) {
  Update([&] { registers_[address] = value; });
}

// Returns a copy, so changing it does not touch the device's memory.
TarnholtNvm TarnholtDevice::nvm() const {
  return Inspect([&] { return options_.nvm; });
}

G1SettingsPage TarnholtDevice::g1_page() const {
  return Inspect([&] { return options_.g1_page; });
}

int TarnholtDevice::resets() const {
  return Inspect([&] { return resets_; });
}

int TarnholtDevice::image_requests() const {
  return Inspect([&] { return static_cast<int>(frames_); });
}

std::vector<std::array<uint32_t, 6>> TarnholtDevice::secure_tests() const {
  return Inspect([&] { return secure_tests_; });
}

// Counts pieces rather than commands: an unread image with pixels counts as two.
size_t TarnholtDevice::queued_answers() const {
  return Inspect([&] {
    const vendor_device::BulkStream* s = const_cast<TarnholtDevice*>(this)->stream(kImageEndpoint);
    return s == nullptr ? size_t{0} : s->queued_frames();
  });
}

}  // namespace sim::tarnholt
