// A window of another program for the tests that end programs before a run: "close" closes when
// asked, "keep" ignores the request, "stubborn" ignores the request and SIGTERM too. Each close
// request is written to standard output as a line "close requested".
#include <QApplication>
#include <QCloseEvent>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

class Window : public QWidget
{
public:
    explicit Window(bool AClose) : m_close(AClose) {}

protected:
    void closeEvent(QCloseEvent *AEvent) override
    {
        std::fputs("close requested\n", stdout);
        std::fflush(stdout);
        if (m_close)
            AEvent->accept();
        else
            AEvent->ignore();
    }

private:
    bool m_close;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const char *mode = argc > 1 ? argv[1] : "close";
    if (std::strcmp(mode, "stubborn") == 0)
        std::signal(SIGTERM, SIG_IGN);
    Window window(std::strcmp(mode, "close") == 0);
    window.setWindowTitle(QString::fromLocal8Bit(argc > 2 ? argv[2] : mode));
    window.resize(200, 100);
    window.show();
    return QApplication::exec();
}
