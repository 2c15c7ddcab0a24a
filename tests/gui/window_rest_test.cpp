// The window against a REST server: what the server asks for reaches the user in the pane.
#include <QPlainTextEdit>
#include <QTest>
#include <atomic>
#include <memory>

#include "rest/hostile_server.h"
#include "rest/stub_server.h"
#include "window_driver.h"

namespace vorpane::test {

class WindowRestTest : public QObject {
  Q_OBJECT

 private slots:
  // A server that answers 503 with Retry-After once is waited for, and the pane says so.
  void a_wait_the_server_asks_for_is_told_in_the_pane() {
    AppDir app;
    StubServer stub(app.repository());
    auto asked = std::make_shared<std::atomic<int>>(0);
    HostileServer server(stub.url(), [asked](const RawRequest& r, HostileServer&)
                                         -> std::optional<std::string> {
      if (r.method != "GET" || r.path() != "/api/projects" || (*asked)++ > 0) return std::nullopt;
      RawAnswer busy;
      busy.status = 503;
      busy.headers = {{"Retry-After", "1"}};
      return busy.bytes();
    });
    Window w(app);
    w.login(QString::fromStdString(server.url()), "admin", "secret");
    QTRY_VERIFY_WITH_TIMEOUT(
        w.get<QPlainTextEdit>("TxtStatus")
            ->toPlainText()
            .startsWith("The server asked to wait 1 s before GET /api/projects"),
        10000);
    QVERIFY(w.get<QComboBox>("ComboProjects")->count() > 0);  // and the login went on
    QCOMPARE(w.ended, 0);
  }

  // A login typed into the server's address is refused before anything is sent: the field
  // keeps the address without it (no password left showing, nor in its undo), the user name
  // is next, and the corrected login works.
  void a_login_in_the_servers_address_is_refused_and_taken_out_of_the_field() {
    AppDir app;
    StubServer stub(app.repository());
    const QString host = QString::fromStdString(stub.url()).mid(QString("http://").size());
    Window w(app);
    auto* server = w.get<QLineEdit>("TxtServerName");
    for (const QString& typed :
         {"http://admin:Secret123@" + host + "/api", "http://admin@" + host + "/api"}) {
      MessageCatcher boxes;
      w.type("TxtServerName", typed);
      w.click("cmdlogin");
      QTRY_COMPARE(boxes.texts, QStringList("Please Enter the Server Name without User Name or "
                                            "Password: they have fields of their own"));
      QCOMPARE(server->text(), "http://" + host + "/api");
      QVERIFY(!server->isUndoAvailable());
      QCOMPARE(w.form->focusWidget(), w.widget("TxtUserName"));
      QVERIFY(!w.visible("OptAll"));
      server->clear();
    }
    QCOMPARE(stub.counts().requests, 0);
    QCOMPARE(app.log_text(), std::string());
    w.login("http://" + host + "/api", "admin", "secret");
    QCOMPARE(w.get<QComboBox>("ComboProjects")->count(), 2);
    QCOMPARE(w.ended, 0);
  }

  // A user of the company directory picks LDAP with the keyboard and logs in.
  void a_directory_user_logs_in_with_ldap_chosen_by_keyboard() {
    AppDir app;
    StubFaults directory;
    directory.directory_users = {"Administrator"};
    StubServer stub(app.repository(), directory);
    Window w(app);
    auto* mode = w.get<QComboBox>("ComboLoginMode");
    QCOMPARE(mode->currentText(), QString("Standard"));
    w.type("TxtServerName", QString::fromStdString(stub.url()));
    w.type("TxtUserName", "Administrator");  // the empty password
    w.widget("TxtPassword")->setFocus();
    QTest::keyClick(w.widget("TxtPassword"), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), mode);
    QTest::keyClick(mode, Qt::Key_Down);
    QCOMPARE(mode->currentText(), QString("LDAP"));
    QTest::keyClick(mode, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.widget("cmdlogin"));
    QTest::keyClick(w.widget("cmdlogin"), Qt::Key_Space);
    auto* projects = w.get<QComboBox>("ComboProjects");
    QCOMPARE(projects->count(), 2);
    QCOMPARE(projects->itemText(0), QString("Zeta Project"));
    QCOMPARE(stub.counts().ldap_logins, 1);
    QVERIFY(!mode->isEnabled());  // with the other login fields
    QVERIFY(app.log_text().find("-LoginSuccessfull-") != std::string::npos);
    // Clear Selection opens the login again, the choice kept.
    w.click("CmdClear");
    QVERIFY(mode->isEnabled());
    QCOMPARE(mode->currentText(), QString("LDAP"));
    QCOMPARE(w.ended, 0);
  }

  // The wrong mode for a user is the server's refusal, a message as for a wrong password; a
  // repository file has no directory: a login failure that ends the program.
  void the_wrong_mode_is_refused_and_a_file_has_no_directory() {
    AppDir app;
    StubServer stub(app.repository());
    {
      Window w(app);
      MessageCatcher messages;
      w.get<QComboBox>("ComboLoginMode")->setCurrentIndex(1);
      w.login(QString::fromStdString(stub.url()), "admin", "secret");
      QTRY_COMPARE(messages.texts, QStringList{"Incorrect login/password"});
      QVERIFY(w.enabled("ComboLoginMode"));
      QCOMPARE(w.ended, 0);
    }
    Window w(app);
    CerrCapture err;
    w.get<QComboBox>("ComboLoginMode")->setCurrentIndex(1);
    w.login("small", "admin", "secret");
    QCOMPARE(w.ended, 1);
    const std::string line = "-LoginFailure-a repository file offers standard logins only, not LDAP";
    QVERIFY2(app.log_text().find(line + "\r\n") != std::string::npos, app.log_text().c_str());
    QVERIFY(err.text().find(line) != std::string::npos);
  }
};

}  // namespace vorpane::test

QTEST_MAIN(vorpane::test::WindowRestTest)
#include "window_rest_test.moc"
