#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "app/model.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  application.setApplicationName(QStringLiteral("Tavrin"));
  dovra::Model model;

  QWidget window;
  window.setWindowTitle(QStringLiteral("Tavrin"));
  auto* layout = new QVBoxLayout(&window);
  auto* status = new QLabel(model.status());
  auto* count = new QLabel(model.count());
  auto* last = new QLabel(model.last());
  layout->addWidget(status);
  layout->addWidget(count);
  layout->addWidget(last);
  QObject::connect(&model, &dovra::Model::statusChanged, status, [&] { status->setText(model.status()); });
  QObject::connect(&model, &dovra::Model::countChanged, count, [&] { count->setText(model.count()); });
  QObject::connect(&model, &dovra::Model::lastChanged, last, [&] { last->setText(model.last()); });
  window.show();
  return application.exec();
}
