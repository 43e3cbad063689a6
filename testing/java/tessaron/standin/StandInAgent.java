package tessaron.standin;

import java.lang.instrument.Instrumentation;

/** A Java agent that only records the arguments it was started with, for the stand-in game. */
public final class StandInAgent {
  private StandInAgent() {}

  public static void premain(String agentArgs, Instrumentation instrumentation) {
    System.setProperty("tessaron.standin.agentArgs", agentArgs == null ? "" : agentArgs);
  }
}
