// The four programs' jobs, held to the job contract and run through the pipeline:
// - raw_lines, the fast path, writes what the default one (each line handed to
//   chunk) writes, and neither writes more than longest_output says;
// - over inputs of many blocks, with no worker, one and eight, every job gives what a
//   model of its rule gives for the reference chunks of the input;
// - both of those at every vector level, in this one program;
// - at every vector level, on inputs of every line shape (line_shapes.h), every job
//   through the pipeline, alone and threaded, gives what its chunks give, and the
//   runs that the cutter stages write what their chunks write, within the room
//   their block was given;
// - every program of programs.txt has its kind of job here.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "at_level.h"
#include "drop_first_job.h"
#include "line_shapes.h"
#include "menu.h"
#include "menu_job.h"
#include "menu_model.h"
#include "number_job.h"
#include "page_line.h"
#include "pipeline.h"
#include "program_names.h"
#include "reference_chunks.h"
#include "strip_job.h"
#include "string_source.h"
#include "support.h"
#include "watchdog.h"

namespace {

using filter::Chunk;
using filter::OutputBlock;
using testsupport::bytes_of;
using testsupport::Reads;
using testsupport::text_mode;

// A job and what it should make of chunk `index` of a file, before LF becomes CR LF.
struct Instance {
  std::string name;
  std::shared_ptr<const filter::Job> job;
  std::function<std::string(const std::string& chunk, std::uint64_t index)> model;
};

struct DropFirst {
  static std::vector<Instance> instances() {
    return {{"HEAD_CUT", std::make_shared<titledrop::DropFirstJob>(),
             [](const std::string& chunk, std::uint64_t index) { return index == 0 ? std::string() : chunk; }}};
  }
};

struct Number {
  static std::vector<Instance> instances() {
    std::vector<Instance> all;
    for (const auto& [page, line] : std::vector<std::pair<std::uint64_t, unsigned>>{{1, 1}, {1, 2}, {2000, 2}}) {
      all.push_back({"PGLN_PUT " + std::to_string(page) + " " + std::to_string(line),
                     std::make_shared<pageline::NumberJob>(page, line),
                     // Copies made by name: clang before 16 cannot capture a structured binding.
                     [page = page, line = line](const std::string& chunk, std::uint64_t index) {
                       const std::uint64_t before = line - 1 + index;
                       return std::to_string(page + before / 2) + "," + std::to_string(before % 2 + 1) + "," + chunk;
                     }});
    }
    return all;
  }
};

struct Strip {
  static std::vector<Instance> instances() {
    // The pure rule is tested on its own (page_line_test); here it is what the job's
    // two paths and the pipeline must give, chunk by chunk.
    return {{"PGLN_CUT", std::make_shared<pageline::StripJob>(), [](const std::string& chunk, std::uint64_t) {
               std::string out(chunk.size(), '\0');
               out.resize(pageline::strip_page_line(reinterpret_cast<unsigned char*>(out.data()),
                                                    reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size()));
               return out;
             }}};
  }
};

struct Menus {
  static std::vector<Instance> instances() {
    std::vector<Instance> all;
    for (const charconv::Menu& menu : charconv::menus()) {
      const testmodel::MenuModel& model = testmodel::model_of(menu.number);
      all.push_back({"KAZE_CVT " + std::string(menu.number), std::make_shared<charconv::MenuJob>(menu),
                     [&model](const std::string& chunk, std::uint64_t) { return testmodel::model_convert(model, chunk); }});
    }
    return all;
  }
};

// The bytes that the rules act on, among the letters, digits and kanji of addresses.
const std::vector<std::string> kPieces = {"\"",       ",",        " ",        "_",        "\x81\x40", "\x81\x43",
                                          "\x81\x51", "\x81\x68", "\x82\x60", "aZ",       "\xB1\xDE", "1234",
                                          "\x93\x8c", "\x88\x9F", "\x83\x41" "B", std::string(1, '\0'), "\x81"};

// A line body of up to max bytes: no CR, no LF, no 0x1A.
std::string random_body(std::mt19937& rng, std::size_t max) {
  const std::size_t target = rng() % 8 == 0 ? rng() % (max + 1) : rng() % 100;
  std::string body;
  while (body.size() < target) body += kPieces[rng() % kPieces.size()];
  body.resize(target);
  return body;
}

template <typename Kind>
class Jobs : public ::testing::Test {};

// The kinds of job, one a program, in the order of programs.txt.
template <typename... Kinds>
struct KindList {
  using Types = ::testing::Types<Kinds...>;
  // The program of each kind's instances (the first word of their names), once each.
  static std::vector<std::string> programs() {
    std::vector<std::string> names;
    for (const std::vector<Instance>& instances : {Kinds::instances()...}) {
      for (const Instance& instance : instances) {
        const std::string program = instance.name.substr(0, instance.name.find(' '));
        if (names.empty() || names.back() != program) names.push_back(program);
      }
    }
    return names;
  }
};
using Kinds = KindList<Menus, Number, Strip, DropFirst>;
using JobKinds = Kinds::Types;
struct JobKindNames {
  template <typename Kind>
  static std::string GetName(int) {
    if (std::is_same_v<Kind, DropFirst>) return "DropFirst";
    if (std::is_same_v<Kind, Number>) return "Number";
    if (std::is_same_v<Kind, Strip>) return "Strip";
    return "Menus";
  }
};
TYPED_TEST_SUITE(Jobs, JobKinds, JobKindNames);

TEST(JobsTable, HasARowForEveryProgram) { EXPECT_TRUE(testsupport::names_every_program(Kinds::programs())); }

TYPED_TEST(Jobs, RawLinesWriteWhatTheirChunksWriteWithinTheLongestOutput) {
  for (const Instance& instance : TypeParam::instances()) {
    const filter::Job& job = *instance.job;
    std::mt19937 rng(21);
    for (int round = 0; round < 300; ++round) {
      // A run of whole lines, each at most a chunk with its CR LF.
      std::string run;
      std::size_t lines = 1 + rng() % 40;
      for (std::size_t k = 0; k < lines; ++k) run += random_body(rng, filter::kChunkLimit - 1) + "\r\n";
      const std::uint64_t index = round % 3 == 0 ? 0 : rng() % 1000000;
      const Chunk bytes{reinterpret_cast<const unsigned char*>(run.data()), run.size()};
      const std::size_t bound = job.longest_output(run.size(), lines);
      OutputBlock fast;
      OutputBlock plain;
      fast.reset(bound);
      plain.reset(bound);
      job.raw_lines(fast, bytes, index);
      job.Job::raw_lines(plain, bytes, index);
      ASSERT_BYTES(bytes_of(plain), bytes_of(fast))
          << instance.name << ", round " << round << ", index " << index;
      ASSERT_LE(fast.size(), bound) << instance.name;

      // A single chunk of any kind: a line, the last piece of a file, a cut.
      std::string chunk = random_body(rng, filter::kChunkLimit);
      if (chunk.size() < filter::kChunkLimit && rng() % 2 == 0) chunk += '\n';
      OutputBlock one;
      one.reset(job.longest_output(chunk.size(), 1));
      job.chunk(one, {reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size()}, index);
      ASSERT_LE(one.size(), job.longest_output(chunk.size(), 1)) << instance.name;
      ASSERT_BYTES(text_mode(instance.model(chunk, index)), bytes_of(one))
          << instance.name << ", chunk " << testsupport::hex(chunk.substr(0, 32));
    }
  }
}

// A menu converts a chunk straight into the output when its only LF is its last byte,
// and through its scratch area when an LF comes before: each writes every LF as CR LF,
// a lead byte before an LF as itself.
TEST(MenuJobs, WriteEveryLineEndOfAChunkAsCrLf) {
  const std::string wide(70, 'a');  // a vector's worth before the line end
  const std::vector<std::string> chunks = {
      "\n",           "a\n",          "\x81\n",        wide + "\x82\n", wide + ",\"\x82\x60\n",
      "a\nb",         "\x81\nb\n",    "\n\n",          wide + "\n" + wide, wide + "\x81\n\x82\x60\n",
  };
  for (const Instance& instance : Menus::instances()) {
    for (const std::string& chunk : chunks) {
      OutputBlock one;
      one.reset(instance.job->longest_output(chunk.size(), 1));
      instance.job->chunk(one, {reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size()}, 0);
      EXPECT_EQ(testsupport::hex(text_mode(instance.model(chunk, 0))), testsupport::hex(bytes_of(one)))
          << instance.name << ", chunk " << testsupport::hex(chunk);
    }
  }
}

// Address lines with everything else the reader meets now and then: LF-only lines,
// lone CRs, lines longer than a chunk, dense runs of empty lines, a 0x1A.
std::string random_input(std::mt19937& rng, std::size_t size) {
  std::string input;
  while (input.size() < size) {
    const unsigned kind = static_cast<unsigned>(rng() % 100);
    if (kind < 80) {
      input += random_body(rng, 200) + "\r\n";
    } else if (kind < 83) {
      input += random_body(rng, 12000) + "\r\n";
    } else if (kind < 90) {
      input += random_body(rng, 60) + "\n";
    } else if (kind < 95) {
      input += random_body(rng, 60) + "\r" + random_body(rng, 60) + "\r\n";
    } else {
      input += std::string(rng() % 3000, '\n');
    }
  }
  if (rng() % 4 == 0) input.insert(rng() % input.size(), "\x1A");
  return input;
}

// Runs every instance through the pipeline over inputs of about `size` bytes, with the
// workers and reads given, and holds its output to the model.
void run_as_the_model_says(const std::vector<Instance>& instances, std::mt19937& rng, std::size_t size,
                           const std::vector<std::pair<unsigned, Reads>>& runs) {
  for (const Instance& instance : instances) {
    const std::string input = random_input(rng, size + rng() % (size / 2));
    const std::vector<std::string> chunks = testmodel::reference_chunks(input);
    std::string expected;
    for (std::size_t k = 0; k < chunks.size(); ++k) expected += text_mode(instance.model(chunks[k], k));
    for (const auto& [workers, reads] : runs) {
      testsupport::StringSource source(input, testsupport::random_read_sizes(static_cast<std::uint32_t>(rng())),
                                       std::string::npos, reads);
      testsupport::StringSink sink;
      OutputBlock tail;
      // workers is copied by name: clang before 16 cannot capture a structured binding.
      const filter::Outcome outcome = testsupport::within(std::chrono::seconds(120), [&, workers = workers] {
        return filter::run_pipeline(source, sink, *instance.job, workers, tail);
      });
      EXPECT_FALSE(outcome.read_failed);
      EXPECT_FALSE(outcome.write_failed);
      ASSERT_TRUE(testsupport::same_bytes(expected, sink.bytes + bytes_of(tail)))
          << instance.name << ", " << workers << " workers"
          << (reads == Reads::at_offsets ? ", read at offsets" : "");
    }
  }
}

TYPED_TEST(Jobs, RunThroughThePipelineAsTheirModelSays) {
  std::mt19937 rng(22);
  run_as_the_model_says(TypeParam::instances(), rng, 1200000,
                        {{0u, Reads::in_order}, {1u, Reads::in_order}, {8u, Reads::in_order}, {8u, Reads::at_offsets}});
}

// Every job at every vector level: the fast path against the default one on runs of
// lines, and the pipeline against the model over inputs of a few blocks, on the
// calling thread and on eight workers reading at offsets.
class JobsAtLevel : public testsupport::AtLevel {};

std::vector<Instance> every_instance() {
  std::vector<Instance> all;
  for (const std::vector<Instance>& some :
       {Menus::instances(), Number::instances(), Strip::instances(), DropFirst::instances()}) {
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

TEST_P(JobsAtLevel, RawLinesWriteWhatTheirChunksWrite) {
  std::mt19937 rng(23);
  for (const Instance& instance : every_instance()) {
    for (int round = 0; round < 40; ++round) {
      std::string run;
      for (std::size_t k = 1 + rng() % 60; k > 0; --k) run += random_body(rng, filter::kChunkLimit - 1) + "\r\n";
      const Chunk bytes{reinterpret_cast<const unsigned char*>(run.data()), run.size()};
      OutputBlock fast;
      OutputBlock plain;
      fast.reset(instance.job->longest_output(run.size(), 0));
      plain.reset(instance.job->longest_output(run.size(), 0));
      instance.job->raw_lines(fast, bytes, static_cast<std::uint64_t>(round));
      instance.job->Job::raw_lines(plain, bytes, static_cast<std::uint64_t>(round));
      ASSERT_BYTES(bytes_of(plain), bytes_of(fast)) << instance.name << ", round " << round;
    }
  }
}

TEST_P(JobsAtLevel, RunThroughThePipelineAsTheirModelSays) {
  std::mt19937 rng(24);
  run_as_the_model_says(every_instance(), rng, 600000, {{0u, Reads::in_order}, {8u, Reads::at_offsets}});
}

// Every job on every line shape at each vector level. The staged runs first: each
// one a cutter hands out writes what its chunks write through chunk, and stays
// within what longest_output gives for it and for the run's own size (which the
// workers size their runs by); then the whole input through the pipeline, alone
// and on a few workers, read in order and at offsets, as the reference chunks give
// one by one. Checked
// builds (FILTERS_CHECK_BOUNDS) also stop at any write past a block's room.
TEST_P(JobsAtLevel, EveryLineShapeGivesWhatItsChunksGive) {
  const std::vector<Instance> all = every_instance();
  std::vector<unsigned char> staging(filter::kStagingArea);
  std::mt19937 rng(23);
  for (const testsupport::LineShape& shape : testsupport::line_shapes(300000, 10)) {
    const std::vector<std::string> chunks = testmodel::reference_chunks(shape.input);
    for (const Instance& instance : all) {
      SCOPED_TRACE(instance.name + ", " + shape.name);
      const filter::Job& job = *instance.job;
      std::string block = shape.input;
      filter::BlockCutter cutter(reinterpret_cast<unsigned char*>(block.data()), block.size(),
                                 filter::BlockEnd::input_end);
      cutter.stage_in(staging.data());
      filter::Lines lines;
      std::uint64_t index = 0;
      while (cutter.next_lines(lines, filter::kStagingSize) == filter::ReadResult::chunk) {
        if (lines.raw && lines.bytes.data == staging.data()) {
          const std::size_t bound = filter::longest_output(job, lines);
          ASSERT_LE(bound, job.longest_output(lines.bytes.size, lines.bytes.size / 2));
          OutputBlock fast;
          OutputBlock plain;
          fast.reset(bound);
          plain.reset(bound);
          job.raw_lines(fast, lines.bytes, index);
          job.Job::raw_lines(plain, lines.bytes, index);
          ASSERT_LE(fast.size(), bound);
          ASSERT_TRUE(testsupport::same_bytes(bytes_of(plain), bytes_of(fast))) << "index " << index;
          // A job that keeps such a run as it stands writes nothing else for it.
          if (job.keeps_raw_lines(index)) {
            ASSERT_TRUE(testsupport::same_bytes(bytes_of(plain), std::string(reinterpret_cast<const char*>(lines.bytes.data), lines.bytes.size)))
                << "index " << index;
          }
        }
        index += lines.chunks;
      }
      ASSERT_EQ(index, chunks.size());

      // The chunk-by-chunk path at this level, which the model holds on its own
      // (RawLinesWriteWhatTheirChunksWriteWithinTheLongestOutput, vector_levels_test).
      OutputBlock each;
      each.reset(job.longest_output(shape.input.size(), chunks.size()));
      for (std::size_t k = 0; k < chunks.size(); ++k) {
        job.chunk(each, {reinterpret_cast<const unsigned char*>(chunks[k].data()), chunks[k].size()}, k);
      }
      const std::string expected = bytes_of(each);
      for (const auto& [workers, reads] :
           {std::pair{0u, Reads::in_order}, std::pair{2u, Reads::in_order}, std::pair{3u, Reads::at_offsets}}) {
        testsupport::StringSource source(shape.input, testsupport::random_read_sizes(static_cast<std::uint32_t>(rng())),
                                         std::string::npos, reads);
        testsupport::StringSink sink;
        OutputBlock tail;
        const filter::Outcome outcome = testsupport::within(std::chrono::seconds(120), [&, workers = workers] {
          return filter::run_pipeline(source, sink, job, workers, tail);
        });
        EXPECT_FALSE(outcome.read_failed);
        ASSERT_TRUE(testsupport::same_bytes(expected, sink.bytes + bytes_of(tail)))
            << workers << " workers" << (reads == Reads::at_offsets ? ", read at offsets" : "");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, JobsAtLevel, testing::ValuesIn(kernels::kVectorLevels),
                         testsupport::level_test_name);

}  // namespace
