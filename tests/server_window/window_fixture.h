// What the window tests share: prompts that answer from a script and write
// down what was asked, and an event loop that runs until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "tests/qt_event_loop.h"
#include "foundation/text.h"
#include "server/ui/prompts.h"

namespace pv::windowtest {

// CP1250 from the UTF-8 of the test sources.
inline std::string Cz(std::string_view utf8) { return Utf8ToCp1250(utf8); }

using pv::testing::WaitFor;

// One answer of the scripted person: accept (with the text for an input
// box or a file dialog) or cancel.
struct TAnswer {
  bool Accept = true;
  std::string Text;
};

// What was asked, in order: "input:<title>|<prompt>|<proposal>|masked",
// "ask:<title>|<text>", "file:save|<proposed name>", "error:<message>",
// "url:<address>".
class TScriptedPrompts {
 public:
  TScriptedPrompts() {
    Prompts.Input = [this](const std::string& title, const std::string& prompt, std::string& text, bool masked) {
      Asked.push_back("input:" + title + "|" + prompt + "|" + text + (masked ? "|masked" : ""));
      const TAnswer a = Next();
      if (a.Accept) text = a.Text;
      return a.Accept;
    };
    Prompts.Ask = [this](TQuestion kind, const std::string& title, const std::string& text) {
      Asked.push_back(std::string(kind == TQuestion::OkCancel ? "okcancel:" : "yesno:") + title + "|" + text);
      return Next().Accept;
    };
    Prompts.ChooseFile = [this](const TFileChoice& choice) {
      Asked.push_back(std::string("file:") + (choice.Save ? "save|" : "open|") + choice.ProposedName);
      const TAnswer a = Next();
      return a.Accept ? a.Text : std::string();
    };
    Prompts.Error = [this](const std::string& message) { Errors.push_back(message); };
    Prompts.OpenUrl = [this](const QUrl& url) { Urls.push_back(url.toString().toStdString()); };
  }

  // Queues answers for the next questions.
  void Answer(std::initializer_list<TAnswer> answers) { answers_.insert(answers_.end(), answers); }
  bool AllAnswered() const { return answers_.empty(); }

  TPrompts Prompts;
  std::vector<std::string> Asked;
  std::vector<std::string> Errors;
  std::vector<std::string> Urls;

 private:
  TAnswer Next() {
    if (answers_.empty()) {
      ADD_FAILURE() << "an unexpected question: " << (Asked.empty() ? "" : Asked.back());
      return {false, {}};
    }
    TAnswer a = answers_.front();
    answers_.pop_front();
    return a;
  }
  std::deque<TAnswer> answers_;
};

}  // namespace pv::windowtest
