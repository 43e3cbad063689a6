package tessaron.launch;

import java.io.DataInputStream;
import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.Charset;
import java.util.Arrays;

/**
 * Starts the game's main class with arguments that never appear on the process's command line.
 * The launcher writes them to standard input and closes it: a big-endian 32-bit count of texts,
 * then each text as a big-endian 32-bit length and its bytes; the first text is the main class.
 * The bytes are decoded as the JVM decodes its own command line, so the game sees exactly what
 * it would have seen there. Compiled for Java 8 class files so that old game versions run it.
 */
public final class LaunchHelper {
  private LaunchHelper() {}

  public static void main(String[] ignored) throws Throwable {
    DataInputStream in = new DataInputStream(System.in);
    int count = in.readInt();
    if (count < 1) throw new IOException("launch helper: no main class on standard input");
    Charset charset = commandLineCharset();
    String[] texts = new String[count];
    for (int i = 0; i < count; i++) {
      int length = in.readInt();
      if (length < 0) throw new IOException("launch helper: negative text length");
      byte[] bytes = new byte[length];
      in.readFully(bytes);
      texts[i] = new String(bytes, charset);
    }
    String[] arguments = Arrays.copyOfRange(texts, 1, count);
    Class<?> mainClass = Class.forName(texts[0], false, ClassLoader.getSystemClassLoader());
    Method main = mainClass.getMethod("main", String[].class);
    if (!Modifier.isStatic(main.getModifiers())) {
      throw new NoSuchMethodException(texts[0] + ".main is not static");
    }
    main.setAccessible(true);
    try {
      main.invoke(null, (Object) arguments);
    } catch (InvocationTargetException e) {
      throw e.getCause();
    }
  }

  private static Charset commandLineCharset() {
    String name = System.getProperty("sun.jnu.encoding");
    try {
      if (name != null && Charset.isSupported(name)) return Charset.forName(name);
    } catch (IllegalArgumentException e) {
      // an unusable name: the default below
    }
    return Charset.defaultCharset();
  }
}
