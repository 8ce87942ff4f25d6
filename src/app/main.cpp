// Entry of the one executable. Until the main window exists it shows a plain window with the
// product title, so that the run command has something to start.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("栖梧量化策略研究中心 v6.2.7"));
    auto* label = new QLabel(QStringLiteral("栖梧量化策略研究中心"), &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(1024, 640);
    window.show();
    return app.exec();
}
