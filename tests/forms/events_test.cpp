// Input on the headless host: which control a mouse event reaches, clicks, modal forms and
// their results, one-shot processing of pending messages, message boxes, closing, cursors,
// presented frames and the sound log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/pictures.h"
#include "platform/forms.h"
#include "platform/host_headless.h"
#include "platform/sound.h"
#include "platform/text.h"

using namespace platform;
using headless::Step;

namespace {

class Events : public testing::Test {
 protected:
  void SetUp() override {
    application().shutdown();
    ASSERT_TRUE(application().initialize(headlessHost()));
    headless::setScript({});
    soundLog().clear();
  }
  void TearDown() override { application().shutdown(); }

  std::vector<std::string> log;
  MouseMoveEvent recordMove(const std::string& name) {
    return [this, name](Control*, ShiftState shift, std::int32_t x, std::int32_t y) {
      log.push_back(name + "@" + std::to_string(x) + "," + std::to_string(y) + (shift & ssLeft ? "+" : ""));
    };
  }
  NotifyEvent recordClick(const std::string& name) {
    return [this, name](Control*) { log.push_back("click " + name); };
  }
  // Delivers the steps now, as pending messages.
  static void deliver(std::vector<Step> steps) {
    for (Step& s : steps) s = s.whileBusy();
    headless::addSteps(steps);
    application().processMessages();
  }
};

TEST_F(Events, MouseMoveGoesToTheTopmostControlUnderThePointer) {
  Form form;
  form.setClientSize(100, 100);
  Image back(&form);
  back.setBounds(0, 0, 100, 100);
  back.OnMouseMove = recordMove("back");
  Image item(&form);
  item.setBounds(10, 10, 20, 20);
  item.OnMouseMove = recordMove("item");
  Image heading(&form);  // no handler: a move over it reaches nobody
  heading.setBounds(50, 10, 20, 20);
  Image disabled(&form);
  disabled.setBounds(10, 40, 20, 10);
  disabled.OnMouseMove = recordMove("disabled");
  disabled.setEnabled(false);
  Image hidden(&form);
  hidden.setBounds(50, 40, 20, 10);
  hidden.OnMouseMove = recordMove("hidden");
  hidden.setVisible(false);
  Panel panel(&form);
  panel.setBounds(10, 60, 40, 30);
  Image inPanel(&panel);
  inPanel.setBounds(5, 5, 10, 10);
  inPanel.OnMouseMove = recordMove("inPanel");
  Image under(&form);  // made after the panel, still below it
  under.setBounds(0, 60, 100, 40);
  under.OnMouseMove = recordMove("under");
  form.show();

  struct Case {
    std::int32_t x, y;
    const char* expected;  // "" when nobody is told
  } cases[] = {
      {15, 15, "item@5,5"},    {55, 15, ""}, {5, 5, "back@5,5"},      {15, 45, "back@15,45"}, {55, 45, "back@55,45"},
      {20, 70, "inPanel@5,5"}, {12, 62, ""}, {80, 80, "under@80,20"},
  };
  for (const Case& c : cases) {
    log.clear();
    deliver({Step::moveTo(c.x, c.y)});
    std::vector<std::string> expected;
    if (*c.expected) expected.push_back(c.expected);
    EXPECT_EQ(log, expected) << "at " << c.x << "," << c.y;
  }
}

TEST_F(Events, ClickIsPressAndReleaseOnTheSameControl) {
  Form form;
  form.setClientSize(100, 40);
  Image a(&form);
  a.setBounds(0, 0, 20, 20);
  a.OnClick = recordClick("a");
  Image b(&form);
  b.setBounds(30, 0, 20, 20);
  b.OnClick = recordClick("b");
  b.OnMouseMove = recordMove("b");
  form.show();

  deliver({Step::clickAt(5, 5)});
  EXPECT_EQ(log, (std::vector<std::string>{"click a"}));

  log.clear();
  // Up over another control: the move there still belongs to the control pressed.
  deliver({Step::pressAt(5, 5), Step::releaseAt(35, 5)});
  EXPECT_TRUE(log.empty());

  // While the button is held the control it went down on keeps the mouse, even outside it.
  log.clear();
  deliver({Step::pressAt(35, 5), Step::moveTo(80, 30), Step::moveTo(36, 6), Step::releaseAt(36, 6)});
  EXPECT_EQ(log, (std::vector<std::string>{"b@50,30+", "b@6,6+", "click b"}));

  log.clear();
  deliver({Step::pressAt(35, 5), Step::releaseAt(90, 30)});  // let go outside: no click
  EXPECT_EQ(log, (std::vector<std::string>{"b@5,5", "b@60,30+"}));
}

TEST_F(Events, ModalFormsNestWithTheirResultsAndDisableTheirOwners) {
  Form main("Main");
  main.setClientSize(100, 100);
  main.setBorderIcons(biSystemMenu | biMinimize);
  Image open1(&main);
  open1.setBounds(0, 0, 50, 50);

  Form dialog1("Dialog 1");
  dialog1.setClientSize(60, 60);
  dialog1.setBorderStyle(BorderStyle::bsDialog);
  dialog1.setBorderIcons(0);
  dialog1.setPosition(Position::poScreenCenter);
  Image open2(&dialog1);
  open2.setBounds(0, 0, 30, 30);
  Image ok(&dialog1);
  ok.setBounds(30, 0, 30, 30);

  Form dialog2("Dialog 2");
  dialog2.setClientSize(40, 40);
  dialog2.setBorderStyle(BorderStyle::bsNone);

  bool ownersDisabled = false;
  main.OnActivate = [&](Control*) { log.push_back("activate main"); };
  dialog1.OnActivate = [&](Control*) { log.push_back("activate 1"); };
  dialog2.OnActivate = [&](Control*) {
    log.push_back("activate 2");
    const auto* m = headless::window(main);
    const auto* d1 = headless::window(dialog1);
    const auto* d2 = headless::window(dialog2);
    ownersDisabled = m && d1 && d2 && !m->enabled && !d1->enabled && d2->enabled && d2->visible &&
                     d2->modalFor == dialog1.hostWindow();
  };
  open1.OnClick = [&](Control*) { log.push_back("1=" + std::to_string(dialog1.showModal())); };
  open2.OnClick = [&](Control*) { log.push_back("2=" + std::to_string(dialog2.showModal())); };
  ok.OnClick = [&](Control*) { dialog1.setModalResult(mrOk); };

  headless::setScript({
      Step::clickAt(10, 10),           // opens dialog 1
      Step::clickAt(10, 10).on(main),  // the main window is disabled: lost
      Step::clickAt(5, 5),             // opens dialog 2
      Step::answerWith(mrCancel),      // dialog 2 answers 2
      Step::clickAt(40, 5),            // dialog 1's OK
  });
  application().setMainForm(&main);
  EXPECT_EQ(application().run(), 0);  // the script ends: the session is over

  // A form closing hands the activation back before its showModal returns.
  EXPECT_EQ(log, (std::vector<std::string>{"activate main", "activate 1", "activate 2", "activate 1", "2=2",
                                           "activate main", "1=1"}));
  EXPECT_TRUE(ownersDisabled);
  EXPECT_TRUE(headless::window(main)->enabled);
  EXPECT_TRUE(headless::window(dialog1)->enabled);
  EXPECT_FALSE(headless::window(dialog1)->visible);
  EXPECT_EQ(headless::window(dialog1)->traits, (WindowTraits{"Dialog 1", 60, 60, BorderStyle::bsDialog, 0, true}));
  EXPECT_EQ(dialog1.modalResult(), mrOk);
  EXPECT_FALSE(dialog1.modal());
}

TEST_F(Events, ProcessMessagesHandlesOnlyWhatIsPending) {
  Form form;
  form.setClientSize(100, 50);
  Panel panel(&form);
  panel.setAlign(Align::alClient);
  Image button(&panel);
  button.setBounds(0, 0, 50, 50);
  Image other(&panel);
  other.setBounds(50, 0, 50, 50);

  int runs = 0, ignored = 0;
  Cursor shownWhileBusy = crDefault;
  // A long command in the installer's manner: hourglass, let messages run, work, normal cursor.
  button.OnClick = [&](Control*) {
    if (panel.cursor() == crHourGlass) {
      ++ignored;
      return;
    }
    ++runs;
    panel.setCursor(crHourGlass);
    application().processMessages();
    shownWhileBusy = headless::window(form)->cursor;
    panel.setCursor(crDefault);
    application().processMessages();
  };
  other.OnClick = [&](Control*) {
    if (panel.cursor() == crHourGlass) ++ignored;
  };

  headless::setScript({
      Step::clickAt(10, 10), Step::clickAt(10, 10).whileBusy(),  // arrive while the command works
      Step::clickAt(60, 10).whileBusy(), Step::clickAt(10, 10),  // arrives when the program waits again
  });
  application().setMainForm(&form);
  application().run();

  EXPECT_EQ(runs, 2);
  EXPECT_EQ(ignored, 2);
  EXPECT_EQ(shownWhileBusy, crHourGlass);
  EXPECT_EQ(headless::window(form)->cursor, crDefault);
}

TEST_F(Events, MessageBoxIsAnsweredByTheScriptAndBlocksInput) {
  Form form;
  form.setClientSize(50, 50);
  Image button(&form);
  button.setBounds(0, 0, 50, 50);
  int shown = 0;
  button.OnClick = [&](Control*) {
    ++shown;
    application().messageBox("Chyba v odinstalování -3!"_cz);
    log.push_back("after box " + std::to_string(shown));
  };
  application().setTitle("Instalátor"_cz);

  headless::setScript({
      Step::clickAt(10, 10),              // shows the box
      Step::clickAt(10, 10),              // hits the disabled window
      Step::ok(), Step::clickAt(20, 20),  // shows it again; the script ends while it is up
  });
  application().setMainForm(&form);
  application().run();

  EXPECT_EQ(log, (std::vector<std::string>{"after box 1", "after box 2"}));
  auto& boxes = headless::messages();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, std::string("Chyba v odinstalov\xE1n\xED -3!"));
  EXPECT_EQ(boxes[0].title, std::string("Instal\xE1tor"));
  EXPECT_TRUE(boxes[0].answeredByScript);
  EXPECT_FALSE(boxes[1].answeredByScript);
  EXPECT_EQ(headless::droppedSteps(), 1);
  EXPECT_TRUE(headless::window(form)->enabled);
  application().setTitle("Brevanta");
}

TEST_F(Events, ClosingAndTerminating) {
  Form main;
  main.setClientSize(50, 50);
  main.setBorderIcons(biSystemMenu | biMinimize);
  Image button(&main);
  button.setBounds(0, 0, 50, 50);

  Form noIcons;  // the custom-installation dialog's kind: no system menu, nothing to close it by
  noIcons.setBorderStyle(BorderStyle::bsDialog);
  noIcons.setBorderIcons(0);
  noIcons.setClientSize(20, 20);
  Form withMenu;
  withMenu.setBorderIcons(biSystemMenu);
  withMenu.setClientSize(20, 20);

  std::vector<ModalResult> results;
  int step = 0;
  button.OnClick = [&](Control*) {
    ++step;
    if (step == 1) results.push_back(noIcons.showModal());
    if (step == 2) results.push_back(withMenu.showModal());
    if (step == 3) {
      application().terminate(-1);
      results.push_back(withMenu.showModal());  // an ended application shows no modal loop
    }
  };

  headless::setScript({
      Step::clickAt(5, 5), Step::closeWindow(), Step::answerWith(mrOk),  // close ignored, then answered
      Step::clickAt(5, 5), Step::closeWindow(),                          // closed: mrCancel
      Step::clickAt(5, 5), Step::clickAt(5, 5),                          // terminate(-1)
  });
  application().setMainForm(&main);
  EXPECT_EQ(application().run(), -1);
  EXPECT_EQ(results, (std::vector<ModalResult>{mrOk, mrCancel, mrCancel}));
  EXPECT_EQ(headless::stepsLeft(), 1u);  // the loop ended before the last click

  // A fresh session: closing the main window ends the run with 0.
  application().shutdown();
  application().initialize(headlessHost());
  headless::setScript({Step::closeWindow(), Step::clickAt(5, 5)});
  step = 10;
  EXPECT_EQ(application().run(), 0);
  EXPECT_FALSE(main.showing());
  EXPECT_EQ(headless::stepsLeft(), 1u);
}

TEST_F(Events, ScriptEndingDuringAModalFormAnswersCancel) {
  Form main;
  main.setClientSize(10, 10);
  Form dialog;
  dialog.setClientSize(10, 10);
  ModalResult result = mrNone;
  bool asked = false;
  main.OnActivate = [&](Control*) {
    if (asked) return;  // main is activated again when the dialog goes
    asked = true;
    result = dialog.showModal();
  };
  application().setMainForm(&main);
  application().run();
  EXPECT_EQ(result, mrCancel);
}

TEST_F(Events, PresentsTheComposedFrameWhenSomethingChanged) {
  Form form;
  form.setClientSize(30, 20);
  form.setBorderWidth(1);
  Image image(&form);
  image.setBounds(0, 0, 30, 20);
  image.setStretch(true);
  image.OnMouseMove = [&](Control*, ShiftState, std::int32_t x, std::int32_t y) {
    log.push_back(std::to_string(x) + "," + std::to_string(y));
    if (x > 10) {
      Bitmap8 pic = formstest::solid(1, 1, 77);
      image.setPicture(&pic);
    }
  };
  form.show();
  const auto* window = headless::window(form);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->presents, 1);
  EXPECT_EQ(window->traits.width, 32);  // the frame holds the border-width ring

  deliver({Step::moveTo(3, 3)});  // frame coordinates: client 2,2; nothing changes
  EXPECT_EQ(window->presents, 1);
  deliver({Step::moveTo(20, 5)});
  EXPECT_EQ(window->presents, 2);
  EXPECT_EQ(window->frame, form.compose());
  EXPECT_EQ(window->frame.pixel(15, 10), formstest::colourOf(77));
  deliver({Step::moveTo(0, 0)});  // on the ring: not over the client area
  EXPECT_EQ(log, (std::vector<std::string>{"2,2", "19,4"}));
}

TEST_F(Events, CursorComesFromTheControlElseItsWindow) {
  Form form;
  form.setClientSize(100, 50);
  form.setCursor(crHourGlass);
  Image onForm(&form);
  onForm.setBounds(0, 0, 20, 20);
  Panel panel(&form);
  panel.setBounds(50, 0, 50, 50);
  Image inPanel(&panel);
  inPanel.setBounds(0, 0, 20, 20);
  Image ownCursor(&panel);
  ownCursor.setBounds(20, 20, 20, 20);
  ownCursor.setCursor(-21);  // another of the form library's cursors

  EXPECT_EQ(form.cursorAt(5, 5), crHourGlass);    // image without a cursor: its form's
  EXPECT_EQ(form.cursorAt(30, 30), crHourGlass);  // the form itself
  EXPECT_EQ(form.cursorAt(55, 5), crDefault);     // a panel does not take its form's cursor
  panel.setCursor(crHourGlass);
  form.setCursor(crDefault);
  EXPECT_EQ(form.cursorAt(55, 5), crHourGlass);
  EXPECT_EQ(form.cursorAt(75, 25), -21);
  EXPECT_EQ(form.cursorAt(5, 5), crDefault);
  EXPECT_EQ(form.cursorAt(200, 5), crDefault);

  // The host shows it where the pointer is, as soon as messages run.
  form.show();
  deliver({Step::moveTo(60, 40)});
  EXPECT_EQ(headless::window(form)->cursor, crHourGlass);
  panel.setCursor(crDefault);
  application().processMessages();
  EXPECT_EQ(headless::window(form)->cursor, crDefault);
}

TEST_F(Events, HeadlessSoundsGoToTheLogWithTheirModes) {
  application().host();
  const std::uint8_t click[] = {'R', 'I', 'F', 'F', 1, 2, 3};
  const std::uint8_t hover[] = {'R', 'I', 'F', 'F', 9};
  EXPECT_TRUE(playSound(click, sizeof click, kSoundAsync));
  EXPECT_TRUE(playSound(hover, sizeof hover, kSoundAsync | kSoundNoStop));
  EXPECT_TRUE(playSound(click, sizeof click, kSoundSync));
  EXPECT_FALSE(playSound(nullptr, 0, kSoundAsync));  // a sound that was not loaded plays nothing
  ASSERT_EQ(soundLog().size(), 3u);
  EXPECT_EQ(soundLog()[0].flags, unsigned{kSoundAsync});
  EXPECT_EQ(soundLog()[1].flags, unsigned{kSoundAsync | kSoundNoStop});
  EXPECT_EQ(soundLog()[1].length, sizeof hover);
  EXPECT_EQ(soundLog()[2].flags, unsigned{kSoundSync});
  EXPECT_EQ(soundLog()[2].checksum, soundLog()[0].checksum);
}

TEST_F(Events, DestroyingAControlThatHoldsTheMouseIsSafe) {
  Form form;
  form.setClientSize(40, 20);
  auto doomed = std::make_unique<Image>(&form);
  doomed->setBounds(0, 0, 20, 20);
  doomed->OnClick = recordClick("doomed");
  form.show();
  deliver({Step::pressAt(5, 5)});
  doomed.reset();
  deliver({Step::moveTo(6, 6), Step::releaseAt(6, 6)});
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(form.controls().empty());
}

}  // namespace

namespace {

TEST_F(Events, KeysGoToTheActiveWindowAndOnlyMovesRepeat) {
  Form main;
  main.setClientSize(20, 20);
  main.setBorderIcons(biSystemMenu);
  Form dialog;
  dialog.setBorderStyle(BorderStyle::bsDialog);
  dialog.setBorderIcons(0);
  dialog.setClientSize(10, 10);
  auto record = [this](const std::string& name) {
    return [this, name](Control*, Key key, ShiftState shift) {
      log.push_back(name + ":" + std::to_string(key) + (shift & ssShift ? "+shift" : ""));
    };
  };
  dialog.OnKeyDown = record("dialog");
  ModalResult result = mrNone;
  main.OnKeyDown = [&, mainKey = record("main")](Control* c, Key key, ShiftState shift) {
    mainKey(c, key, shift);
    if (key == vkReturn) result = dialog.showModal();
  };
  main.show();

  headless::setScript({
      Step::keyPress(vkTab, ssShift),
      Step::keyPress(vkReturn),
      // The dialog is up: a key the host saw in its disabled owner is the dialog's all the same.
      Step::keyPress(vkEscape).on(main),
      Step::keyPress(vkReturn).held(),
      Step::keyPress(vkSpace).held(),
      Step::keyPress(vkDown).held(),
      Step::keyPress(vkTab, ssCtrl),
      Step::keyPress(vkF4, ssAlt),  // no close box: nothing
      Step::answerWith(mrOk),
      Step::keyPress(vkLeft),
  });
  application().setMainForm(&main);
  application().run();
  EXPECT_EQ(result, mrOk);
  EXPECT_EQ(log,
            (std::vector<std::string>{"main:9+shift", "main:13", "dialog:27", "dialog:40", "dialog:9", "main:37"}));
}

TEST_F(Events, AltF4ClosesAsTheCloseBoxDoes) {
  struct Case {
    const char* what;
    BorderStyle style;
    BorderIcons icons;
    ShiftState shift;
    ModalResult expected;  // mrOk: the key did not close it, the script's answer did
  } cases[] = {
      {"a dialog with a system menu", BorderStyle::bsSingle, biSystemMenu, ssAlt, mrCancel},
      {"a dialog without one", BorderStyle::bsDialog, 0, ssAlt, mrOk},
      {"a borderless popup", BorderStyle::bsNone, biSystemMenu, ssAlt, mrOk},
      {"Ctrl+Alt+F4", BorderStyle::bsSingle, biSystemMenu, ssAlt | ssCtrl, mrOk},
      {"F4 alone", BorderStyle::bsSingle, biSystemMenu, 0, mrOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Form dialog;
    dialog.setClientSize(10, 10);
    dialog.setBorderStyle(c.style);
    dialog.setBorderIcons(c.icons);
    int keys = 0;
    dialog.OnKeyDown = [&](Control*, Key, ShiftState) { ++keys; };
    headless::setScript({Step::keyPress(vkF4, c.shift), Step::answerWith(mrOk)});
    EXPECT_EQ(dialog.showModal(), c.expected);
    EXPECT_EQ(keys, c.shift == ssAlt ? 0 : 1);  // Alt+F4 is the window's, never a key of the form
  }
  // The main window: the application ends with its exit code, as by the close box.
  Form main;
  main.setClientSize(10, 10);
  main.setBorderIcons(biSystemMenu);
  application().setMainForm(&main);
  headless::setScript({Step::keyPress(vkF4, ssAlt), Step::clickAt(1, 1)});
  EXPECT_EQ(application().run(), 0);
  EXPECT_EQ(headless::stepsLeft(), 1u);
}

}  // namespace
