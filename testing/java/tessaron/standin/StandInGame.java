package tessaron.standin;

import java.io.File;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStreamWriter;
import java.io.PrintStream;
import java.io.Writer;
import java.nio.charset.Charset;
import java.nio.file.Files;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Properties;
import java.util.TreeSet;

/**
 * A game for the launcher's tests. It writes a report (its arguments, its working folder and
 * every system property, as JSON) to the file named by tessaron.standin.report, else to
 * standin-report.json in its working folder; then it plays a script: the file named by
 * tessaron.standin.script, one step a line, "out:TEXT" and "err:TEXT" print a line on standard
 * output or error, "sleep:MS" pauses, "exit:CODE" ends with that code, "wait" waits until the
 * process is stopped. Without a script it prints one line on each stream and exits with 0. The
 * lines go out as UTF-8 whatever the locale, so that a script's text arrives as written.
 */
public final class StandInGame {
  private StandInGame() {}

  public static void main(String[] args) throws Exception {
    writeReport(args);
    PrintStream out = new PrintStream(new FileOutputStream(FileDescriptor.out), true, "UTF-8");
    PrintStream err = new PrintStream(new FileOutputStream(FileDescriptor.err), true, "UTF-8");
    List<String> steps = new ArrayList<String>();
    String script = System.getProperty("tessaron.standin.script");
    if (script != null && !script.isEmpty()) {
      steps.addAll(Files.readAllLines(new File(script).toPath(), Charset.forName("UTF-8")));
    } else {
      steps.add("out:[main/INFO]: stand-in game started");
      steps.add("err:[main/WARN]: stand-in game warning");
      steps.add("exit:0");
    }
    for (String step : steps) {
      if (step.startsWith("out:")) {
        out.println(step.substring(4));
      } else if (step.startsWith("err:")) {
        err.println(step.substring(4));
      } else if (step.startsWith("sleep:")) {
        Thread.sleep(Long.parseLong(step.substring(6).trim()));
      } else if (step.startsWith("exit:")) {
        System.exit(Integer.parseInt(step.substring(5).trim()));
      } else if (step.trim().equals("wait")) {
        while (true) Thread.sleep(60000);
      }
    }
    System.exit(0);
  }

  private static void writeReport(String[] args) throws IOException {
    StringBuilder json = new StringBuilder("{\"argv\":[");
    for (int i = 0; i < args.length; i++) {
      if (i > 0) json.append(',');
      quote(json, args[i]);
    }
    json.append("],\"cwd\":");
    quote(json, new File("").getAbsolutePath());
    json.append(",\"properties\":{");
    Properties properties = System.getProperties();
    boolean first = true;
    for (String name : new TreeSet<String>(properties.stringPropertyNames())) {
      if (!first) json.append(',');
      first = false;
      quote(json, name);
      json.append(':');
      quote(json, properties.getProperty(name));
    }
    json.append("}}\n");
    String target = System.getProperty("tessaron.standin.report");
    File report = target != null && !target.isEmpty() ? new File(target)
                                                      : new File("standin-report.json");
    File partial = new File(report.getAbsolutePath() + ".part");
    Writer out = new OutputStreamWriter(new FileOutputStream(partial), Charset.forName("UTF-8"));
    try {
      out.write(json.toString());
    } finally {
      out.close();
    }
    Files.move(partial.toPath(), report.getAbsoluteFile().toPath(),
               StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
  }

  private static void quote(StringBuilder out, String text) {
    out.append('"');
    for (int i = 0; i < text.length(); i++) {
      char c = text.charAt(i);
      if (c == '"' || c == '\\') {
        out.append('\\').append(c);
      } else if (c < 0x20) {
        out.append(String.format("\\u%04x", (int) c));
      } else {
        out.append(c);
      }
    }
    out.append('"');
  }
}
