// The yardstick of the second-launch benchmark: a GtkApplication with an
// application id. Its first instance opens a window and stays; a later
// launch finds the id taken on the session bus, hands its command line and
// working directory to the first instance, and exits with the status that
// instance answers.

#include <gtk/gtk.h>

namespace {

constexpr char kApplicationId[] = "com.pellmarrow.social.bench.Handover";

GtkWidget* g_window = nullptr;

int on_command_line(GApplication* app, GApplicationCommandLine*, gpointer) {
  if (!g_window) {
    g_window = gtk_application_window_new(GTK_APPLICATION(app));
    gtk_window_set_title(GTK_WINDOW(g_window), "Handover");
    gtk_window_set_default_size(GTK_WINDOW(g_window), 400, 300);
    gtk_widget_show(g_window);
  } else {
    // What the shell's handler does: bring the window back, then focus it.
    gtk_window_deiconify(GTK_WINDOW(g_window));
    gtk_window_present_with_time(GTK_WINDOW(g_window), 0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  GtkApplication* app = gtk_application_new(kApplicationId, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), nullptr);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
