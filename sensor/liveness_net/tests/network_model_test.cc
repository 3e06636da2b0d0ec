/*
 * Builds small model containers piece by piece and checks what the loader accepts, refuses and
 * stores from them. The container tests hand plain bytes to the parser, from memory or from a
 * file, so a refusal there comes from the format rules alone. The load tests put the cipher in
 * front of that and cover decrypting, replacing, loading from text and releasing. The one state
 * that tests share is the process-wide model key, so a test that replaces it has to reset it.
 */
#include "sensor/liveness_net/network_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "sensor/liveness_net/network_model_key.h"
#include "sensor/liveness_net/testing/network_model_builder.h"

namespace liveness_net {
namespace {

using liveness_net_testing::Bytes;
using liveness_net_testing::ContainerWriter;
using liveness_net_testing::Dims;
using liveness_net_testing::ModelRecipe;
using liveness_net_testing::WeightType;

const Dims kUnitParams = {1, 1, 1, 1};

// Values climb in steps of 1/16 from -0.5 to 0.5 and then start over: index 17 gives 17 % 17 = 0
// and so -0.5 again. Each one is finite and exact in a float.
std::vector<float> Ramp(size_t count) {
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = static_cast<float>(i % 17) / 16.0f - 0.5f;
  return values;
}

// A version-7 container with one 1 x 1 convolution of `inputs` -> `outputs` channels.
Bytes OneConvolution(uint16_t inputs, uint16_t outputs, float weight = 0.5f) {
  ContainerWriter writer('7');
  writer.Text("KXT2").EndTexts().LayerCount(1).Tag('0');
  writer.ArrayHeader('4', {1, 1, inputs, outputs}, kUnitParams);
  // The size_t cast comes first because uint16_t operands are promoted to int, which 65535 x 65535
  // would overflow. The array is complete for its dims, so OneConvolution(65, 1) carries all 65
  // weights and only its channel count can be refused.
  writer.Floats(std::vector<float>(size_t(inputs) * outputs, weight));
  return writer.bytes();
}

// The start of a version-7 container with two declared layers, up to the first tag.
ContainerWriter TwoLayerStart() {
  ContainerWriter writer('7');
  // With two layers declared, one is still outstanding after the first record. Cases that stop
  // there parse only because data may end right before a tag.
  writer.Text("KXT2").EndTexts().LayerCount(2);
  return writer;
}

// Works on a copy, so the caller's container stays whole. A drop larger than the size would wrap
// the unsigned subtraction and ask resize() for a huge length.
Bytes Truncated(Bytes bytes, size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

bool Parses(const Bytes& bytes) {
  NetworkModel model;
  return ParseNetworkModelFromMemory(bytes.data(), static_cast<int32_t>(bytes.size()), &model);
}

Bytes Enciphered(const Bytes& container, const ModelKey& key = BuiltInNetworkModelKey()) {
  return liveness_net_testing::EncipherModel(container, key);
}

TEST(NetworkModelContainerTest, AcceptsAndRefusesAsTheFormatSays) {
  const Bytes v7 = liveness_net_testing::BuildContainer(
      liveness_net_testing::DefaultTableModel(7, WeightType::kInt16, 1));
  const Bytes v6 = liveness_net_testing::BuildContainer(
      liveness_net_testing::DefaultTableModel(6, WeightType::kFloat32, 2));
  const Bytes v2 = liveness_net_testing::BuildContainer(
      liveness_net_testing::DefaultTableModel(2, WeightType::kFloat32, 3));
  // The version is the fourth byte, after "MT0". Only that byte changes, so the records behind it
  // are still laid out for version 7.
  const auto with_version = [&](char version) {
    Bytes bytes = v7;
    bytes[3] = static_cast<uint8_t>(version);
    return bytes;
  };
  Bytes wrong_magic = v7;
  wrong_magic[1] = 'X';
  const Bytes nan_weight = OneConvolution(2, 2, std::numeric_limits<float>::quiet_NaN());
  const Bytes inf_weight = OneConvolution(2, 2, std::numeric_limits<float>::infinity());

  struct Case {
    const char* reason;
    Bytes bytes;
    bool parses;
  };
  // Limits are tested from both sides: 64 channels parse and 65 do not. Truncated cases leave part
  // of the last value in place, such as 61 of the 64 bytes of 4 x 4 float32 weights, so a partial
  // value must count as missing. The record of kind '9' declares 1 x 1 x 1 x 1 but carries no
  // values; it parses because no weights are read for that kind.
  const Case kCases[] = {
      {"version 7 with valid layers", v7, true},
      {"version 6 with valid layers", v6, true},
      {"version 2 with valid layers", v2, true},
      {"version 1 is refused", with_version('1'), false},
      {"version 3 fails at the layer records", with_version('3'), false},
      {"version 8 fails at the layer records", with_version('8'), false},
      {"not an MT0 container", wrong_magic, false},
      {"empty data", Bytes{}, false},
      {"magic only", Bytes{'M', 'T', '0', '7'}, false},
      {"layer count 0", ContainerWriter('7').EndTexts().LayerCount(0).bytes(), false},
      {"negative layer count", ContainerWriter('7').EndTexts().LayerCount(-1).bytes(), false},
      {"layer count cut short", ContainerWriter('7').EndTexts().Byte(1).bytes(), false},
      {"ends inside a weight array", Truncated(v7, 1), false},
      {"ends inside a float32 array", Truncated(OneConvolution(4, 4), 3), false},
      {"ends inside a parameter header",
       Truncated(TwoLayerStart().Tag('2').ArrayHeader('4', {1, 1, 1, 0}, kUnitParams).bytes(), 1),
       false},
      {"ends exactly before a layer tag", TwoLayerStart().bytes(), true},
      {"a tag of two bytes", TwoLayerStart().Byte('L').Byte('T').bytes(), false},
      {"a tag other than LTY", TwoLayerStart().Byte('L').Byte('T').Byte('X').Byte('2').bytes(),
       false},
      {"an element type other than S or 4",
       TwoLayerStart()
           .Tag('0')
           .ArrayHeader('8', {1, 1, 1, 1}, kUnitParams)
           .Floats({{1.0f}})
           .bytes(),
       false},
      {"an array header without NPY",
       TwoLayerStart().Tag('0').Byte('N').Byte('P').Byte('Z').Raw(Bytes(18, 0)).bytes(), false},
      // Both sides of the limit carry all their data, so only the limit itself can refuse.
      {"10,000,000 elements, all present",
       TwoLayerStart()
           .Tag('0')
           .ArrayHeader('S', {1000, 100, 10, 10}, kUnitParams)
           .Int16s(std::vector<int16_t>(10'000'000, 0))
           .bytes(),
       false},
      {"9,999,999 elements, all present",
       TwoLayerStart()
           .Tag('0')
           .ArrayHeader('S', {4649, 239, 9, 1}, kUnitParams)  // 4649 x 239 x 9 = 9,999,999
           .Int16s(std::vector<int16_t>(9'999'999, 0))
           .bytes(),
       true},
      {"9,999,999 elements declared but absent",
       TwoLayerStart().Tag('0').ArrayHeader('S', {9999999 / 1111, 1111, 1, 1}, kUnitParams).bytes(),
       false},
      {"64 channels in and out", OneConvolution(64, 64), true},
      {"65 input channels", OneConvolution(65, 1), false},
      {"65 output channels", OneConvolution(1, 65), false},
      {"a rectifier of 65 channels",
       TwoLayerStart().Tag('2').ArrayHeader('4', {1, 1, 65, 0}, kUnitParams).bytes(), false},
      {"a max-pool of 65 channels",
       TwoLayerStart().Tag('3').ArrayHeader('4', {2, 2, 65, 0}, {1, 2, 2, 1}).bytes(), false},
      {"a NaN weight", nan_weight, false},
      {"an infinite weight", inf_weight, false},
      {"bytes after the last layer are ignored",
       ContainerWriter('7')
           .EndTexts()
           .LayerCount(1)
           .Tag('2')
           .ArrayHeader('4', {1, 1, 1, 0}, kUnitParams)
           .Raw(Bytes(40, 0xEE))
           .bytes(),
       true},
      {"a version-2 header cut short",
       Truncated(ContainerWriter('2').EndTexts().LayerCount(1).Tag('3').Version2Header().bytes(),
                 1),
       false},
      {"a kind without evaluation is accepted",
       TwoLayerStart().Tag('9').ArrayHeader('4', {1, 1, 1, 1}, kUnitParams).bytes(), true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Parses(c.bytes), c.parses) << c.reason;
  }
}

TEST(NetworkModelContainerTest, ReadsTheLayersItDescribes) {
  // Version 2 at position 0: the default table's 9 x 1 x 1 x 64 gives 576 float32 values.
  ContainerWriter v2('2');
  // The version-2 header is written without dims, so the number of weights to read has to come
  // from the default table entry for this position.
  v2.EndTexts().LayerCount(1).Tag('0').Version2Header().Floats(Ramp(576));
  NetworkModel model;
  ASSERT_TRUE(ParseNetworkModelFromMemory(v2.bytes().data(), int32_t(v2.bytes().size()), &model));
  EXPECT_EQ(model.version, 2);
  ASSERT_EQ(model.LayerCount(), 1);
  ASSERT_TRUE(model.layers[0].float_weights);
  EXPECT_EQ(model.layers[0].float_weights->size(), 576u);
  EXPECT_EQ(model.layers[0].params, (std::array<int32_t, 4>{1, 1, 1, 1}));
  EXPECT_FALSE(Parses(Truncated(v2.bytes(), 4))) << "575 values are not enough";

  // Version 7 "S" with dims 3, 3, 64, 1: 576 int16 values, no float array.
  ContainerWriter v7('7');
  v7.EndTexts().LayerCount(1).Tag('0').ArrayHeader('S', {3, 3, 64, 1}, {0, 1, 1, 0});
  v7.Int16s(std::vector<int16_t>(576, -8192));
  // Reads into the model that still holds the version-2 layer, so the check for no float array
  // also shows that a parse drops earlier weights.
  ASSERT_TRUE(ParseNetworkModelFromMemory(v7.bytes().data(), int32_t(v7.bytes().size()), &model));
  const NetworkLayer& layer = model.layers[0];
  EXPECT_FALSE(layer.float_weights);
  ASSERT_TRUE(layer.int16_weights);
  EXPECT_EQ(layer.int16_weights->size(), 576u);
  // An int16 value of -8192 reads as -0.5, which is a scale of 1/16384.
  EXPECT_EQ(layer.Weight(10), -0.5f);
  EXPECT_EQ(layer.dims, (std::array<int32_t, 4>{3, 3, 64, 1}));
  EXPECT_EQ(layer.params, (std::array<int32_t, 4>{0, 1, 1, 0}));
}

TEST(NetworkModelContainerTest, DefaultTableFillsLayersThatAreNotRead) {
  // Twelve layers declared, none present: the first nine come from the table, the rest zero.
  ContainerWriter writer('7');
  // The bytes end where the first tag would start, which counts as a complete container.
  writer.EndTexts().LayerCount(12);
  NetworkModel model;
  ASSERT_TRUE(
      ParseNetworkModelFromMemory(writer.bytes().data(), int32_t(writer.bytes().size()), &model));
  ASSERT_EQ(model.LayerCount(), 12);
  EXPECT_EQ(model.layers[1].dims, (std::array<int32_t, 4>{1, 9, 64, 64}));
  EXPECT_EQ(model.layers[2].kind, kLayerMaxPool);
  EXPECT_EQ(model.layers[8].dims, (std::array<int32_t, 4>{3, 3, 64, 1}));
  EXPECT_EQ(model.layers[8].params, (std::array<int32_t, 4>{1, 1, 1, 1}));
  EXPECT_FALSE(model.layers[0].HasWeights());
  EXPECT_EQ(model.layers[9].dims, (std::array<int32_t, 4>{0, 0, 0, 0}));
  // A layer beyond the table still reports itself as a convolution, so the kind alone does not
  // show that a layer was filled; the zero dims do.
  EXPECT_EQ(model.layers[9].kind, kLayerConvolution);
}

TEST(NetworkModelContainerTest, TextBlocksFillTheDescription) {
  struct Case {
    const char* reason;
    Bytes bytes;
    const char* description;
  };
  // Appends to the writer it is given, so each writer may pass through here only once. The record
  // is a rectifier, which is complete without weights.
  const auto finish = [](ContainerWriter& w) {
    return w.LayerCount(1).Tag('2').ArrayHeader('4', {1, 1, 1, 0}, kUnitParams).bytes();
  };
  ContainerWriter two_blocks('7');
  // Each block is written from the start of the description without clearing it: "xy" replaces
  // "AB" and leaves "CDEF" standing.
  two_blocks.Text("ABCDEF").Text("xy").EndTexts();
  ContainerWriter other_markers('7');
  other_markers.Byte(7).Text("KXO2").Byte(200).EndTexts();
  ContainerWriter length_255('7');
  // EndTexts() is left out because the 255 itself has to end the blocks; an end marker here would
  // be taken for the start of the layer count.
  length_255.Text("KXT").Byte(1).Byte(255);  // refused: ends the blocks, count follows
  const Case kCases[] = {
      {"a later block overwrites the start of an earlier one", finish(two_blocks), "xyCDEF"},
      {"other marker bytes are skipped", finish(other_markers), "KXO2"},
      {"length byte 255 ends the blocks and the parse goes on", finish(length_255), "KXT"},
  };
  for (const Case& c : kCases) {
    NetworkModel model;
    ASSERT_TRUE(ParseNetworkModelFromMemory(c.bytes.data(), int32_t(c.bytes.size()), &model))
        << c.reason;
    EXPECT_EQ(model.DescriptionText(), c.description) << c.reason;
  }
}

TEST(NetworkModelContainerTest, ParsesFromAFile) {
  const Bytes container = OneConvolution(3, 2);
  // The deleter closes the file on every way out, a failed ASSERT included, and closing a
  // tmpfile() also removes it.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::tmpfile(), &std::fclose);
  ASSERT_TRUE(file);
  ASSERT_EQ(std::fwrite(container.data(), 1, container.size() - 1, file.get()),
            container.size() - 1);
  std::rewind(file.get());
  ModelReader reader = ModelReader::FromFile(file.get());
  NetworkModel model;
  EXPECT_FALSE(ParseNetworkModel(&reader, &model)) << "one weight byte short";

  // C requires a positioning call when a stream changes from reading to writing; this one also
  // puts the missing byte at the end.
  std::fseek(file.get(), 0, SEEK_END);
  std::fwrite(container.data() + container.size() - 1, 1, 1, file.get());
  std::rewind(file.get());
  reader = ModelReader::FromFile(file.get());
  ASSERT_TRUE(ParseNetworkModel(&reader, &model));
  EXPECT_EQ(model.layers[0].WeightCount(), 6u);
}

TEST(NetworkModelLoadTest, DecryptsWhatOpenSslEnciphered) {
  const ModelRecipe recipe = liveness_net_testing::DefaultTableModel(7, WeightType::kFloat32, 7);
  const Bytes container = liveness_net_testing::BuildContainer(recipe);
  const Bytes enciphered = Enciphered(container);
  NetworkModel model;
  ASSERT_TRUE(DecryptNetworkModel(enciphered.data(), int(enciphered.size()), &model));
  EXPECT_EQ(model.version, 7);
  EXPECT_EQ(model.DescriptionText(), "default table");
  ASSERT_EQ(model.LayerCount(), 9);
  EXPECT_EQ(*model.layers[5].float_weights, recipe.layers[5].weights);

  NetworkModel from_text;
  const std::string text = liveness_net_testing::ModelText(recipe, BuiltInNetworkModelKey());
  // No key is passed, so the installed key has to be the built-in one that ModelText() was given.
  ASSERT_TRUE(LoadNetworkModelFromText(text, &from_text));
  EXPECT_EQ(*from_text.layers[8].float_weights, recipe.layers[8].weights);
}

TEST(NetworkModelLoadTest, ParsesOnlyTheRealLength) {
  // A container that ends right before a layer tag is complete. Its length is not a multiple
  // of 16, so the last deciphered block carries keystream bytes beyond it, which must not be
  // read as a tag.
  for (size_t extra = 0; extra < 16; ++extra) {
    ContainerWriter writer('7');
    // Three layers are declared and one is written, so the parser still looks for a tag after it;
    // with a count of 1, surplus bytes would be ignored and the test would show nothing. The 0 to
    // 15 extra characters take the length through every remainder modulo 16.
    writer.Text(std::string(extra, 'k')).EndTexts().LayerCount(3).Tag('2');
    writer.ArrayHeader('4', {1, 1, 1, 0}, kUnitParams);
    const Bytes enciphered = Enciphered(writer.bytes());
    NetworkModel model;
    EXPECT_TRUE(DecryptNetworkModel(enciphered.data(), int(enciphered.size()), &model))
        << "length " << enciphered.size();
  }
}

TEST(NetworkModelLoadTest, RefusesMissingArgumentsAndOtherKeys) {
  const Bytes enciphered = Enciphered(OneConvolution(1, 1));
  NetworkModel model;
  EXPECT_FALSE(DecryptNetworkModel(nullptr, 16, &model));
  EXPECT_FALSE(DecryptNetworkModel(enciphered.data(), int(enciphered.size()), nullptr));
  EXPECT_FALSE(LoadNetworkModelFromText("TWFu", nullptr));
  EXPECT_FALSE(LoadNetworkModelFromText("T=", &model)) << "refused base64";
  EXPECT_FALSE(LoadNetworkModelFromText("", &model));

  ModelKey other = BuiltInNetworkModelKey();
  // One flipped bit makes this a different key, so the refusal below does not depend on the keys
  // being far apart.
  other[0] ^= 1;
  const Bytes under_other = Enciphered(OneConvolution(1, 1), other);
  EXPECT_FALSE(DecryptNetworkModel(under_other.data(), int(under_other.size()), &model));

  // The key is a process setting: a deployment that stores its models under its own key
  // installs it first.
  ReplaceNetworkModelKey(other);
  EXPECT_TRUE(DecryptNetworkModel(under_other.data(), int(under_other.size()), &model));
  EXPECT_FALSE(DecryptNetworkModel(enciphered.data(), int(enciphered.size()), &model));
  // The checks since the replacement use EXPECT, because a failed ASSERT would leave the test with
  // the other key still installed. Later tests in the process, such as BuiltInKeyIsTheFixedText,
  // would then fail too.
  ResetNetworkModelKey();
  EXPECT_TRUE(DecryptNetworkModel(enciphered.data(), int(enciphered.size()), &model));
}

TEST(NetworkModelLoadTest, BuiltInKeyIsTheFixedText) {
  // The explicit length of 16 keeps the zero byte at the end as part of the key; built from the
  // literal alone, the string would stop after 15 characters.
  const std::string expected("qWeRt#8x6&2%vB9\0", 16);
  const ModelKey key = BuiltInNetworkModelKey();
  EXPECT_EQ(std::string(key.begin(), key.end()), expected);
  EXPECT_EQ(NetworkModelKey(), key);
}

TEST(NetworkModelLoadTest, AFailedLoadNeverLeavesAHalfReadModel) {
  const Bytes good = Enciphered(OneConvolution(2, 3));
  // Version 7, the code in the text and a first layer, then a broken second layer.
  ContainerWriter broken = TwoLayerStart();
  // The first layer is complete and the second stops after its header, so the parser fails only
  // after it has read a whole layer.
  broken.Tag('0').ArrayHeader('4', {1, 1, 1, 1}, kUnitParams).Floats({{1.0f}}).Tag('0');
  broken.ArrayHeader('4', {1, 1, 1, 1}, kUnitParams);  // its weight is missing
  const Bytes bad = Enciphered(broken.bytes());

  NetworkModel model;
  ASSERT_TRUE(DecryptNetworkModel(good.data(), int(good.size()), &model));
  EXPECT_FALSE(ReplaceNetworkModel(bad.data(), int(bad.size()), &model));
  EXPECT_EQ(model.version, 7) << "the previous model stays in use";
  ASSERT_EQ(model.LayerCount(), 1);
  // The version cannot tell the two models apart, as both are 7. The dims can: 1 x 1 x 2 x 3 here
  // against 1 x 1 x 1 x 1 in the broken container.
  EXPECT_EQ(model.layers[0].dims, (std::array<int32_t, 4>{1, 1, 2, 3}));

  const Bytes next = Enciphered(OneConvolution(4, 1));
  EXPECT_TRUE(ReplaceNetworkModel(next.data(), int(next.size()), &model));
  EXPECT_EQ(model.layers[0].dims, (std::array<int32_t, 4>{1, 1, 4, 1}));

  // The plain load clears first: after a refusal the record is empty rather than half-read.
  EXPECT_FALSE(DecryptNetworkModel(bad.data(), int(bad.size()), &model));
  EXPECT_EQ(model.version, 0);
  EXPECT_EQ(model.LayerCount(), 0);
  EXPECT_EQ(model.DescriptionText(), "");
  // The refused container carries this text ahead of its layers, so a description left uncleared
  // would still contain it.
  EXPECT_FALSE(model.DescriptionContains("KXT2"));
}

TEST(NetworkModelLoadTest, ReleaseKeepsVersionAndDescription) {
  const Bytes good = Enciphered(OneConvolution(2, 3));
  NetworkModel model;
  ASSERT_TRUE(DecryptNetworkModel(good.data(), int(good.size()), &model));
  ReleaseNetworkModel(&model);
  EXPECT_EQ(model.LayerCount(), 0);
  // The version stays set after a release, so it does not tell whether layers are loaded;
  // LayerCount() does.
  EXPECT_EQ(model.version, 7);
  EXPECT_TRUE(model.DescriptionContains("KXT2"));
  ReleaseNetworkModel(nullptr);
}

}  // namespace
}  // namespace liveness_net
