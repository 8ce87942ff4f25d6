#pragma once
// The program's top-level window. For now a plain window carrying the product title, so that the
// start-up sequence shows something while the real window is being built.
#include <QMainWindow>

namespace orrery::ui {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace orrery::ui
