// The setup commands' rules: the look answer's exact text, the outcome's
// text, the statuses, and the arguments read in the bridge's words.
#include <gtest/gtest.h>

#include <memory>

#include "commands.hpp"
#include "kestrune/fw/app.hpp"

namespace kestrune::setup {
namespace {

// Builds the one app that every test in this file reuses. Its three files add up to 123 bytes (100
// + 20 + 3), and the installer pair's second number, 450, is what the look answer reports as
// "package".
App reader_app() {
  App app;
  app.id = "reader";
  app.name = "Kestrune Reader";
  app.product = "Kestrune Reader";
  app.exe = "kestrune-reader.exe";
  app.version = "1.0.1";
  app.icon = "data:image/png;base64,AA==";
  app.about = "Read a copy and mark it.";
  app.keeps = "Reading copies stay.";
  app.files = {{"kestrune-reader.exe", 100}, {"ThirdPartyNotices.txt", 20}, {"kestrune-proof.ico", 3}};
  app.installer = {5000, 450};
  return app;
}

// The expected strings pin down the key order of each mode, so reordering keys in look_answer_json
// fails here even when the JSON means the same thing.
TEST(LookAnswer, IsWrittenInItsOwnOrderForEachMode) {
  LookAnswer::Install install{{"reader", "Kestrune Reader"}, {}, "C:\\Program Files"};
  // With no installed version and no listed location the app is "new". Its folder is the product
  // name under the Program Files folder that was passed in, and "bytes" is the 1000 passed in plus
  // the files' 123, giving 1123.
  install.apps.push_back(look_app(reader_app(), 1000, std::nullopt, std::nullopt, "C:\\Program Files"));
  // An installed "1.0.0" below the manifest's "1.0.1" makes this an "update". The listed location
  // "D:\Apps\Reader" is kept as the folder instead of one derived from the product name.
  install.apps.push_back(look_app(reader_app(), 1000, "1.0.0", "D:\\Apps\\Reader", "C:\\Program Files"));
  EXPECT_EQ(look_answer_json({install}),
            R"({"mode":"install","package":{"id":"reader","name":"Kestrune Reader"},"apps":[)"
            R"({"id":"reader","name":"Kestrune Reader","product":"Kestrune Reader","version":"1.0.1","bytes":1123,"package":450,)"
            R"("icon":"data:image/png;base64,AA==","about":"Read a copy and mark it.","installed":null,"status":"new",)"
            R"("folder":"C:\\Program Files\\Kestrune Reader"},)"
            R"({"id":"reader","name":"Kestrune Reader","product":"Kestrune Reader","version":"1.0.1","bytes":1123,"package":450,)"
            R"("icon":"data:image/png;base64,AA==","about":"Read a copy and mark it.","installed":"1.0.0",)"
            R"("status":"update","folder":"D:\\Apps\\Reader"}],"folder":"C:\\Program Files","margin":4194304})");
  // A listed folder that cannot be used: not installed, and the folder told.
  LookAnswer::Install gone{{"reader", "Kestrune Reader"}, {}, "C:\\Program Files"};
  gone.apps.push_back(look_app(reader_app(), 1000, std::nullopt, std::nullopt, "C:\\Program Files"));
  // Setting gone after look_app leaves the status and folder as they are for a new app. The answer
  // only adds a "gone" key as the last one in that app's object.
  gone.apps.back().gone = "E:\\Apps\\Kestrune Reader";
  EXPECT_TRUE(look_answer_json({gone}).ends_with(
      R"("status":"new","folder":"C:\\Program Files\\Kestrune Reader","gone":"E:\\Apps\\Kestrune Reader"}],)"
      R"("folder":"C:\\Program Files","margin":4194304})"));

  // Local is built positionally; the expected JSON shows its seven values in the same order: id,
  // name, product, exe, version, icon, keeps.
  const Local local{"reader", "Kestrune Reader", "Kestrune Reader", "kestrune-reader.exe", "1.0.1", "data:,", "Stays."};
  EXPECT_EQ(look_answer_json({LookAnswer::Remove{local}}),
            R"({"mode":"remove","app":{"id":"reader","name":"Kestrune Reader","product":"Kestrune Reader",)"
            R"("exe":"kestrune-reader.exe","version":"1.0.1","icon":"data:,","keeps":"Stays."}})");
  // Broken carries its sentence unchanged under "said" and has no other keys.
  EXPECT_EQ(look_answer_json({LookAnswer::Broken{std::string(kSetupDamaged)}}),
            R"({"mode":"broken","said":"This setup file is damaged. Download it again."})");
  EXPECT_EQ(look_answer_json({LookAnswer::Empty{}}), R"({"mode":"empty"})");
}

TEST(LookAnswer, TellsARunUnderWayOrOneWhosePageWasReplacedLast) {
  // The request is held as text but is written into the answer as a JSON object, not as a quoted
  // string.
  RunRecord run{"install", R"({"apps":["reader"],"desktop":false,"startMenu":true,"folder":null})"};
  // Each progress entry pairs an app id with its own JSON text. The answer lists only the texts,
  // in the order given, and an entry with an empty id is kept like any other.
  run.progress = {{"reader", R"({"app":"reader","step":"files","done":5,"total":10,"files":[]})"},
                  {"", R"({"app":"","step":"done","done":10,"total":10,"files":[]})"}};
  LookAnswer look{LookAnswer::Empty{}};
  // run_json can be set on any mode. Here, with Empty, the "run" key follows "mode", and "ended"
  // is null because the run has not ended.
  look.run_json = run_record_json(run);
  EXPECT_EQ(look_answer_json(look),
            R"({"mode":"empty","run":{"work":"install","request":{"apps":["reader"],"desktop":false,"startMenu":true,)"
            R"("folder":null},"progress":[{"app":"reader","step":"files","done":5,"total":10,"files":[]},)"
            R"({"app":"","step":"done","done":10,"total":10,"files":[]}],"ended":null}})");
  // A removal that failed: no request, and its outcome as the call's refusal.
  RunRecord removal{"remove", ""};
  // ended holds the ok flag and the outcome's dumped text. run_record_json writes that text back
  // as an object under "value", next to "ok".
  removal.ended = std::make_pair(false, outcome_to_json(Outcome{Outcome::Kind::failed, "reader", "It failed."}).dump());
  // An empty request string is written as null rather than as "", and an empty progress list is
  // still written as [].
  EXPECT_EQ(run_record_json(removal),
            R"({"work":"remove","request":null,"progress":[],"ended":{"ok":false,"value":{"app":"reader","kind":"failed","said":"It failed."}}})");
  // How a program whose page is gone ends with its run.
  EXPECT_EQ(pageless_end("remove", std::nullopt).code, 0);
  // The failed outcome's "said" follows "The install failed: " verbatim, after the sentence saying
  // the page was lost.
  EXPECT_EQ(pageless_end("install", Outcome{Outcome::Kind::failed, "reader", "It failed."}).sentence,
            "Kestrune Setup lost its window's page while it worked. The install failed: It failed.");
  // The third argument switches "while it worked" to "after its work". With no outcome, the
  // removal is told as carried out.
  EXPECT_EQ(pageless_end("remove", std::nullopt, true).sentence,
            "Kestrune Setup lost its window's page after its work. The removal was carried out.");
}

TEST(LookApp, StatusAndFolderFollowWhatWindowsLists) {
  struct Case {
    std::optional<std::string> installed;
    std::optional<std::string> location;
    std::string status;
    std::string folder;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "new", "C:\\Program Files\\Kestrune Reader"},
      // A folder listed without a version belongs to no installed app.
      {std::nullopt, "D:\\Old", "new", "C:\\Program Files\\Kestrune Reader"},
      {"1.0.0", std::nullopt, "update", "C:\\Program Files\\Kestrune Reader"},
      {"1.0.1.0", "D:\\Kept", "same", "D:\\Kept"},
      {"1.0.1", "D:\\Kept", "same", "D:\\Kept"},
      {"1.2.0", "E:\\R", "newer", "E:\\R"},
      {"1.0.10", std::nullopt, "newer", "C:\\Program Files\\Kestrune Reader"},
  };
  for (const auto& c : cases) {
    // bytes is 7 passed in plus the app's 123 file bytes, which gives the 130 checked below.
    const LookApp look = look_app(reader_app(), 7, c.installed, c.location, "C:\\Program Files");
    EXPECT_EQ(look.status, c.status) << c.installed.value_or("none");
    EXPECT_EQ(look.folder, c.folder) << c.installed.value_or("none");
    EXPECT_EQ(look.installed, c.installed);
    EXPECT_EQ(look.bytes, 130u);
  }
}

TEST(OutcomeJson, ListsAppKindSaid) {
  // An outcome with no app writes "" for "app". When its notes are empty, the "notes" key is left
  // out altogether.
  EXPECT_EQ(outcome_to_json(failed_outcome_without_app(kAlreadyWorking)).dump(),
            R"({"app":"","kind":"failed","said":"Setup is already working."})");
  EXPECT_EQ(outcome_to_json(running_outcome("reader", "Kestrune Reader")).dump(),
            R"({"app":"reader","kind":"running","said":"Kestrune Reader is open."})");
  // Installed, with the remover that was there before: an outcome of its
  // own, never "failed"; what the run did first travels with it.
  Outcome ready = ready_outcome("reader", "Kestrune Reader", true, "Access denied. (os error 5)");
  // The notes appear in the JSON between "kind" and "said". The kind stays "ready" even though the
  // remover could not be replaced.
  ready.notes = {"An update of Kestrune Reader that was cut off has been completed."};
  EXPECT_EQ(outcome_to_json(ready).dump(),
            R"j({"app":"reader","kind":"ready","notes":["An update of Kestrune Reader that was cut off has been completed."],)j"
            R"j("said":"Kestrune Reader is ready, but Setup could not replace its remover, so the one it had stays: Access denied. (os error 5)"})j");
  // With the flag false the sentence says the remover could not be written and that Windows will
  // use its own uninstaller. The detail text "E" is appended after the colon.
  EXPECT_EQ(ready_outcome("reader", "Kestrune Reader", false, "E").said,
            "Kestrune Reader is ready, but Setup could not write its remover, so Windows will remove it with its own "
            "uninstaller: E");
}

TEST(OutcomeJson, WhatAFinishedRunAnswers) {
  // With no notes and nothing kept, the answer is the literal null. Each part appears only when
  // present, with "kept" before "notes".
  EXPECT_EQ(run_answer_json({}, false), "null");
  EXPECT_EQ(run_answer_json({}, true), R"({"kept":true})");
  EXPECT_EQ(run_answer_json({"A.", "B."}, false), R"({"notes":["A.","B."]})");
  EXPECT_EQ(run_answer_json({"A."}, true), R"({"kept":true,"notes":["A."]})");
}

// A call as the bridge hands it over, with what it was answered.
struct Answered {
  // Declared before call, so it is built first: the lambda's init-capture copies an already-made
  // shared_ptr, and the answer stays reachable from the test after Invoke takes the callback.
  std::shared_ptr<std::optional<std::pair<bool, std::string>>> answer =
      std::make_shared<std::optional<std::pair<bool, std::string>>>();
  fw::Invoke call;
  // The args text is parsed with nlohmann::json, so each case must be valid JSON. The callback
  // stores the first ok flag and JSON text it is handed.
  Answered(std::string command, std::string_view args)
      : call("main", std::move(command), nlohmann::json::parse(args),
             [answer = answer](bool ok, std::string json) { *answer = std::make_pair(ok, std::move(json)); }) {}
};

TEST(InstallArgs, AreReadInOrderAndRefusedInTheBridgesWords) {
  // Each refusal is this prefix plus the case's message, sent as a JSON-encoded string with ok
  // false.
  const std::string prefix = "invalid args ";
  struct Case {
    const char* args;
    std::string rejection;  // empty: read
  };
  // folder may be missing or null. apps may be empty. Keys are read in the order apps, desktop,
  // startMenu, folder, and only the first bad one is reported: in the "yes"/1 case only desktop is
  // named, though startMenu is wrong too.
  const Case cases[] = {
      {R"({"apps":["reader"],"desktop":true,"startMenu":false})", ""},
      {R"({"apps":[],"desktop":false,"startMenu":true,"folder":null})", ""},
      {R"({"apps":["reader"],"desktop":true})",
       "`startMenu` for command `setup_install`: command setup_install missing required key startMenu"},
      // The first key read is the one named.
      {R"({"desktop":true})", "`apps` for command `setup_install`: command setup_install missing required key apps"},
      {R"({"apps":"reader","desktop":true,"startMenu":true})",
       "`apps` for command `setup_install`: invalid type: string \"reader\", expected a sequence"},
      {R"({"apps":["reader",5],"desktop":true,"startMenu":true})",
       "`apps` for command `setup_install`: invalid type: integer `5`, expected a string"},
      {R"({"apps":[],"desktop":"yes","startMenu":1})",
       "`desktop` for command `setup_install`: invalid type: string \"yes\", expected a boolean"},
      {R"({"apps":[],"desktop":true,"startMenu":null})",
       "`startMenu` for command `setup_install`: invalid type: null, expected a boolean"},
      {R"({"apps":[],"desktop":true,"startMenu":true,"folder":5})",
       "`folder` for command `setup_install`: invalid type: integer `5`, expected a string"},
      {R"({"apps":[],"desktop":true,"startMenu":true,"folder":{}})",
       "`folder` for command `setup_install`: invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    Answered a("setup_install", c.args);
    const auto read = read_install_args(a.call);
    if (c.rejection.empty()) {
      EXPECT_TRUE(read.has_value()) << c.args;
      // A successful read must not answer the call, because the command itself answers it later.
      EXPECT_FALSE(a.answer->has_value()) << c.args;
    } else {
      EXPECT_FALSE(read.has_value()) << c.args;
      ASSERT_TRUE(a.answer->has_value()) << c.args;
      // A refusal answers the call itself, with ok false, so the caller must not answer it again.
      EXPECT_EQ(**a.answer, std::make_pair(false, nlohmann::json(prefix + c.rejection).dump())) << c.args;
    }
  }

  // Keys given in the reverse order are still read, and apps keeps the request's order "b", "a"
  // without sorting.
  Answered full("setup_install", R"({"folder":"D:\\Apps","startMenu":true,"desktop":false,"apps":["b","a"]})");
  const auto read = read_install_args(full.call);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->apps, (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(read->desktop);
  EXPECT_TRUE(read->start_menu);
  EXPECT_EQ(read->folder, "D:\\Apps");
}

TEST(CommandArgs, ATextThatIsMissingOrNoText) {
  Answered missing("setup_check_folder", "{}");
  // text returns something falsy and answers the call with the same refusal format that
  // read_install_args uses.
  EXPECT_FALSE(CommandArgs(missing.call).text("folder"));
  EXPECT_EQ(missing.answer->value().second,
            nlohmann::json("invalid args `folder` for command `setup_check_folder`: command setup_check_folder "
                           "missing required key folder")
                .dump());
  Answered wrong("setup_open", R"({"app":true})");
  // A value of the wrong JSON type is refused with that type named, here boolean `true`.
  EXPECT_FALSE(CommandArgs(wrong.call).text("app"));
  EXPECT_EQ(wrong.answer->value().second,
            nlohmann::json("invalid args `app` for command `setup_open`: invalid type: boolean `true`, expected a string")
                .dump());
}

}  // namespace
}  // namespace kestrune::setup
