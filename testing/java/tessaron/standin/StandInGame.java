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
 * process is stopped, "flood:COUNT" prints COUNT numbered log lines on standard output as fast
 * as it can (see {@link #flood}). Without a script it prints one line on each stream and exits
 * with 0. The lines go out as UTF-8 whatever the locale, so that a script's text arrives as
 * written.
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
      } else if (step.startsWith("flood:")) {
        flood(Integer.parseInt(step.substring(6).trim()));
      } else if (step.trim().equals("wait")) {
        while (true) Thread.sleep(60000);
      }
    }
    System.exit(0);
  }

  private static final String[] FLOOD_LEVELS = {
    "INFO", "INFO", "INFO", "DEBUG", "INFO", "WARN", "INFO", "ERROR"
  };

  /**
   * Prints count lines of about 120 characters, tagged with levels as the game tags them, through
   * one buffer that is written whenever it fills: the launcher's pipe is the only brake. Line i
   * (from 0) carries "flood line i"; the last one instead reads "flood of COUNT lines in MS ms,
   * last line at EPOCH_MS", the time taken and the wall-clock time at which it was written.
   */
  static void flood(int count) throws IOException {
    PrintStream out = new PrintStream(
        new java.io.BufferedOutputStream(new FileOutputStream(FileDescriptor.out), 65536), false,
        "UTF-8");
    long start = System.nanoTime();
    StringBuilder line = new StringBuilder(160);
    for (int i = 0; i + 1 < count; i++) {
      line.setLength(0);
      line.append("[12:").append(i % 60 / 10).append(i % 10).append(':').append(i % 59 / 10)
          .append(i % 59 % 10).append("] [Worker-Main-").append(i % 8).append('/')
          .append(FLOOD_LEVELS[i % FLOOD_LEVELS.length]).append("]: flood line ").append(i);
      while (line.length() < 120) line.append(" chunk render texture ").append(i % 977);
      line.setLength(120);
      out.println(line);
    }
    long now = System.currentTimeMillis();
    long took = (System.nanoTime() - start) / 1000000;
    out.println("[main/INFO]: flood of " + count + " lines in " + took + " ms, last line at " + now);
    out.flush();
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
