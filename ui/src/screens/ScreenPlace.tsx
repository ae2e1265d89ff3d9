// The place a tab's screen takes in the frame until the screen is built.

export function ScreenPlace({ title, id }: { title: string; id: string }) {
  return (
    <section className="screen" data-screen={id}>
      <header className="screen-header">
        <h1 className="screen-title">{title}</h1>
      </header>
      <div className="screen-body" />
    </section>
  );
}
