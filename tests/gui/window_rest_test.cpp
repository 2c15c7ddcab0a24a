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
};

}  // namespace vorpane::test

QTEST_MAIN(vorpane::test::WindowRestTest)
#include "window_rest_test.moc"
